#pragma once

/** The error codes the native side answers with; the page turns each into a text of its own.
    Inside the native side the empty text means success. */
namespace manager::errors
{

inline constexpr auto network = "network";
/** The server answered with an error of its own (a 5xx other than 503). */
inline constexpr auto serverError = "server_error";
inline constexpr auto unauthorized = "unauthorized";
inline constexpr auto notAvailable = "not_available";
inline constexpr auto corruptDownload = "corrupt_download";
inline constexpr auto installFailed = "install_failed";
/** The disk did not keep what was written (a flush failed): the disk's fault, no plug-in's. */
inline constexpr auto diskFailed = "disk_failed";
inline constexpr auto permissionRefused = "permission_refused";
inline constexpr auto pluginInUse = "plugin_in_use";

/** A volume that has to hold a package or its bundles has too little room; `space` tells which. */
inline constexpr auto noSpace = "no_space";

/** A bundle of the person's could not be taken away; the rest of it is as it was. */
inline constexpr auto removeFailed = "remove_failed";

/** The kept package asked for is not there, or was damaged and has been deleted. */
inline constexpr auto notKept = "not_kept";

/** The person stopped the batch; the page shows no text for it. */
inline constexpr auto cancelled = "cancelled";

/** The person paused the batch: what its downloads received is kept, to go on with later. */
inline constexpr auto paused = "paused";

} // namespace manager::errors
