#pragma once

#include "Paths.h"

namespace manager
{

/** Puts right what a crash can leave, before anything else at every start: an old bundle set
    aside whose place is empty goes back; then the copies set aside, the batch folders and the
    job files of batches that ended are removed. What a living copy of the program holds (its
    batch folder's lock) is left alone, with every copy marked with its batch's name. */
void recover (const Paths& paths);

} // namespace manager
