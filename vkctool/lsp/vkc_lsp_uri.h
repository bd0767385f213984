// The name `vkctool lsp` checks a document under, from the document's URI:
// the path a file URI names, percent-decoded, relative to the working
// directory when it lies under it (the name rirevov would be given there:
// an absolute name would have a "." in a folder end the name); for another
// scheme, the URI's last segment, a name in the working directory.
#pragma once

#include <string>
#include <string_view>

// How paths are spelt: POSIX ("/x/list.act"), or Windows, where a file URI
// holds the drive after a "/" ("file:///C:/x/list.act", or "c%3A" as some
// clients encode it) and a host names a share ("file://server/share/x"), and
// the working directory is matched ignoring the case of a-z and the kind of
// separator. The path keeps the URI's "/": the name resolver keeps the
// separators it is given, and so the open document's name is matched as it
// was written.
enum class lsp_path_style { posix, windows };

#ifdef _WIN32
inline constexpr lsp_path_style lsp_native_style = lsp_path_style::windows;
#else
inline constexpr lsp_path_style lsp_native_style = lsp_path_style::posix;
#endif

// The name of the document `uri` for a server running in `cwd` (empty: none
// known, the path is kept whole).
std::string lsp_uri_path(std::string_view uri, std::string_view cwd, lsp_path_style style = lsp_native_style);
