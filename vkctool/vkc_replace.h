// A file replaced whole or not at all: the new content is written to a
// temporary file beside the target, which is renamed over the target only
// once it is complete. Until then the target is as it was; a run that fails,
// or is ended by SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl+C, Ctrl+Break
// or its console closing), removes its temporary file. The
// temporary names are unpredictable and made with O_EXCL, so that leftovers
// of a killed run never block a later one, and two runs at once each write
// their own file: the target ends as the whole of one of them.
#pragma once

#include <string>

#include "platform.h"

class vkc_replacement {
   public:
    // Creates the temporary file beside `target` (".BASE.vkctool-XXXXXXXX" in
    // its directory, BASE cut so that the name has at most 255 bytes). Throws vkc_failure when it cannot: the system's reason,
    // or temporary_not_made when every name tried was taken.
    explicit vkc_replacement(const std::string& target);
    // Removes the temporary file unless it was committed.
    ~vkc_replacement();
    vkc_replacement(const vkc_replacement&) = delete;
    vkc_replacement& operator=(const vkc_replacement&) = delete;

    // The descriptor to write the content to.
    int fd() const { return file_.fd(); }
    // Closes the temporary file and renames it over the target; false, errno
    // set, when that fails (the temporary file is then removed). Without
    // `replace`, an entry that has appeared under the target's name since
    // stays, and the commit fails with EEXIST.
    bool commit(bool replace = true);
    // Closes the temporary file and swaps it with the target in one step
    // (false, errno set, where that cannot be done: ENOSYS or EINVAL): the
    // target's old file is then under the temporary name, and is removed
    // when the replacement goes; exchange() again puts it back.
    bool exchange();
    // The temporary file's name.
    const std::string& temporary() const { return temporary_; }
    // Leaves the file under the temporary name where it is.
    void keep();

   private:
    std::string target_;
    std::string temporary_;
    plat_file file_;
};
