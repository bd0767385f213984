// The name a document is checked under, from the URIs clients send: POSIX
// paths, and on Windows the drive after the URI's "/" (also percent-encoded,
// as some clients send it), shares, and a working directory matched in any
// case and with either separator.
#include <gtest/gtest.h>

#include "lsp/vkc_lsp_uri.h"

TEST(VkcLspUri, NamesFromUris) {
    using style = lsp_path_style;
    struct Case {
        const char* uri;
        const char* cwd;
        style in;
        const char* path;
    };
    const Case cases[] = {
        {"file:///x/list.act", "/w", style::posix, "/x/list.act"},
        {"file:///w/sub/list.act", "/w/", style::posix, "sub/list.act"},
        {"file:///w/a%20b%25.act", "/w", style::posix, "a b%.act"},
        {"file:///wx/list.act", "/w", style::posix, "/wx/list.act"},
        {"file:///W/list.act", "/w", style::posix, "/W/list.act"},
        {"file:///list.act", "/", style::posix, "/list.act"},
        {"file://host/x/list.act", "/w", style::posix, "/x/list.act"},
        {"untitled:Untitled-1", "/w", style::posix, "Untitled-1"},
        {"file://", "/w", style::posix, "untitled.act"},
        {"file:///C:/x/list.act", "C:\\x", style::windows, "list.act"},
        {"file:///c%3A/x/list.act", "C:\\x", style::windows, "list.act"},
        {"file:///c%3A/Users/first.last/lists/sub/list.act", "C:\\users\\First.Last\\lists", style::windows,
         "sub/list.act"},
        {"file:///C:/y/list.act", "C:\\x", style::windows, "C:/y/list.act"},
        {"file:///C:/xy/list.act", "C:\\x", style::windows, "C:/xy/list.act"},
        {"file:///D:/x/list.act", "C:\\x", style::windows, "D:/x/list.act"},
        {"file:///C:/list.act", "C:\\", style::windows, "C:/list.act"},
        {"file://server/share/list.act", "C:\\x", style::windows, "//server/share/list.act"},
        {"file://localhost/C:/x/list.act", "C:\\x", style::windows, "list.act"},
        {"untitled:Untitled-1", "C:\\x", style::windows, "Untitled-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(lsp_uri_path(c.uri, c.cwd, c.in), c.path);
    }
}
