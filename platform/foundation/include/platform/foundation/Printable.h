#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace foundation {

/// `text` (a file name, or any other string from outside) made fit to stand inside a line of the
/// log or of the window without changing anything around it: control characters (C0, DEL, C1),
/// the line and paragraph separators and the bidirectional embeddings, overrides and isolates are
/// written as `\n`, `\r`, `\t` or `\u` and four hex digits, and bytes that are no UTF-8 as `\x`
/// and two. Everything else stands as it is, backslashes too, so escaping twice changes nothing.
std::string printable(std::string_view text);
inline std::string printable(const std::string& text) { return printable(std::string_view(text)); }
inline std::string printable(const std::filesystem::path& path) { return printable(std::string_view(path.native())); }

} // namespace foundation
