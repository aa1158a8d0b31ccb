#pragma once

#include <httplib.h>
#include <juce_core/juce_core.h>

namespace devserver
{

/** `handler`, behind a check that the body nests no deeper than any request needs: JSON's parser
    recurses once per level, so a deeper body is refused with 400 before anything parses it. */
httplib::Server::Handler shallowBody (httplib::Server::Handler handler);

/** The JSON record of a request's body; void when it is none, or nested too deeply. */
juce::var bodyOf (const httplib::Request& request);

/** A text field of a record; empty when it is missing or not a text. */
juce::String text (const juce::var& record, const char* name);

/** A JSON answer. */
void answer (httplib::Response& response, const juce::var& json, int status = 200);

/** {} with 200. */
void succeed (httplib::Response& response);

/** {"error": code} with the status the code stands for. */
void fail (httplib::Response& response, const juce::String& code);

} // namespace devserver
