// Bytes in memory read as a file: while a vkc_memtext lives, the platform
// table in use is one that serves positioned reads of its descriptor from
// the bytes (and its close), and hands every other call to the table that
// was in use before. A check of an editor's unsaved text reads it so, while
// the names around it (the output, the backup, the directory) are looked up
// on the real file system.
//
// Between reads the owner can be asked whether to go on: a read asked for
// after `stop` said yes fails (ECANCELED), and the reader ends the passes.
// One lives at a time; it is not for use from two threads.
#pragma once

#include <functional>
#include <string_view>

#include "platform.h"

class vkc_memtext {
   public:
    vkc_memtext(std::string_view bytes, std::function<bool()> stop = {});
    ~vkc_memtext();
    vkc_memtext(const vkc_memtext&) = delete;
    vkc_memtext& operator=(const vkc_memtext&) = delete;

    // The descriptor of the bytes, open until closed through the table.
    int fd() const { return fd_; }
    // A read was refused because `stop` said so.
    bool stopped() const { return stopped_; }

   private:
    static long pread(int fd, void* buf, size_t n, uint64_t pos);
    static int close(int fd);
    static int fstat(int fd, plat_stat* st);

    std::string_view bytes_;
    std::function<bool()> stop_;
    plat_ops ops_;
    const plat_ops* outer_;
    int fd_;
    bool open_ = true;
    bool stopped_ = false;
};
