#pragma once

namespace audio::detail {

/// Hands ALSA's own error messages to the "thwacko.audio" category at debug level instead of
/// standard error, where libasound writes them by default (about eight lines for every device that
/// cannot be opened). OpenAL Soft loads libasound itself, so its handler is set on the same
/// library, loaded here first; without libasound there is nothing to do. The first call does it,
/// later ones return at once; call it before the first device is opened.
void routeLibraryMessages();

} // namespace audio::detail
