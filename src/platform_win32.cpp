// The platform table on Win32 calls, for the Windows build: the same
// operations and conventions as the POSIX table (-1 and errno on failure),
// names in UTF-8 converted to UTF-16 for the system.
//
// Descriptors: 0, 1 and 2 stand for the standard handles (looked up at each
// call, so that one put in place later counts); a file the tools open is a
// descriptor of the C library (_open_osfhandle) holding its handle.
// Positioned reads and writes pass the position in the OVERLAPPED record of
// a synchronous handle. Console bytes are written as they are: no CR is added
// before LF. On a console window they are shown through WriteConsoleW, read
// as UTF-8.
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <string>

#include "platform.h"

namespace {

// The errno closest to a Win32 error.
int errno_of(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
    }
}

// Sets errno from the last Win32 error; returns -1.
int fail() {
    errno = errno_of(GetLastError());
    return -1;
}

// A UTF-8 name as UTF-16; false (errno EILSEQ) when it is no valid UTF-8.
// "/dev/null" is the null device.
bool wide(const char* name, std::wstring& out) {
    if (std::strcmp(name, "/dev/null") == 0) name = "NUL";
    const int len = static_cast<int>(std::strlen(name));
    out.clear();
    if (len == 0) return true;
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, len, nullptr, 0);
    if (n <= 0) {
        errno = EILSEQ;
        return false;
    }
    out.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, len, out.data(), n);
    return true;
}

// UTF-16 as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string narrow(const wchar_t* s, int len) {
    std::string out;
    if (len == 0) return out;
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return out;
    out.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), n, nullptr, nullptr);
    return out;
}

DWORD std_handle_id(int fd) { return fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE; }

bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The handle of a descriptor; INVALID_HANDLE_VALUE (errno EBADF) for none.
HANDLE handle_of(int fd) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (fd >= 0 && fd <= 2)
        h = GetStdHandle(std_handle_id(fd));
    else if (fd > 2)
        h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (!valid(h)) {
        errno = EBADF;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool is_console(HANDLE h) {
    DWORD mode;
    return valid(h) && GetConsoleMode(h, &mode) != 0;
}

// A handle as a descriptor of the C library, which closes it with _close.
int descriptor(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An unnamed temporary file: a fresh name in the folder `dir`, removed by the
// system when the handle is closed, also when the process is ended.
int open_temporary(const std::wstring& dir) {
    std::wstring folder = dir.empty() ? L"." : dir;
    const DWORD attrs = GetFileAttributesW(folder.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail();
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return -1;
    }
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    const unsigned long long salt = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20);
    for (unsigned n = 0; n < 100; ++n) {
        const std::wstring name = folder + L"vkctool-" + std::to_wstring(salt + n) + L".tmp";
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, share_all, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return descriptor(h);
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return fail();
}

int win_open(const char* path, int flags, unsigned /*mode: files take the folder's permissions*/) {
    std::wstring name;
    if (!wide(path, name)) return -1;
    if ((flags & O_TMPFILE) == O_TMPFILE) return open_temporary(name);
    DWORD access = 0;
    switch (flags & O_ACCMODE) {
        case O_RDONLY:
            access = GENERIC_READ;
            break;
        case O_WRONLY:
            access = GENERIC_WRITE;
            break;
        default:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
    }
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    // A folder opens too (as on POSIX, for reading), so that it can be told
    // from a file by its kind.
    DWORD attrs = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE h = CreateFileW(name.c_str(), access, share_all, nullptr, disposition, attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        const DWORD kind = GetFileAttributesW(name.c_str());
        if (err == ERROR_ACCESS_DENIED && kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            return -1;
        }
        SetLastError(err);
        return fail();
    }
    return descriptor(h);
}

// At most this many bytes a call: the count fits a DWORD and a long.
constexpr size_t chunk_max = size_t{1} << 30;

long win_pread(int fd, void* buf, size_t n, uint64_t pos) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n < chunk_max ? n : chunk_max), &got, &at)) {
        const DWORD err = GetLastError();
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
        return fail();
    }
    return static_cast<long>(got);
}

long win_pwrite(int fd, const void* buf, size_t n, uint64_t pos) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD put = 0;
    if (!WriteFile(h, buf, static_cast<DWORD>(n < chunk_max ? n : chunk_max), &put, &at)) return fail();
    return static_cast<long>(put);
}

int win_close(int fd) {
    if (fd >= 0 && fd <= 2) {
        HANDLE h = handle_of(fd);
        if (h == INVALID_HANDLE_VALUE) return -1;
        SetStdHandle(std_handle_id(fd), nullptr);
        return CloseHandle(h) ? 0 : fail();
    }
    return _close(fd);
}

// The volume and file index of the entry `name` (a link itself, not what it
// leads to); false when there is none.
bool identity(const std::wstring& name, uint64_t* volume, uint64_t* index) {
    HANDLE h = CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    *volume = info.dwVolumeSerialNumber;
    *index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// Renames `from` over `to` with POSIX semantics (Windows 10 1607 and later):
// a target still open, by this process too, is replaced at once, as on
// POSIX. False when the system cannot.
bool rename_posix(const std::wstring& from, const std::wstring& to) {
    const DWORD n = GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    std::wstring full(n, L'\0');
    const DWORD len = GetFullPathNameW(to.c_str(), n, full.data(), nullptr);
    if (len == 0 || len >= n) return false;
    HANDLE h = CreateFileW(from.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const size_t size = sizeof(FILE_RENAME_INFO) + len * sizeof(wchar_t);
    std::string buf(size, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->FileNameLength = static_cast<DWORD>(len * sizeof(wchar_t));
    std::memcpy(info->FileName, full.data(), len * sizeof(wchar_t));
    // FileRenameInfoEx (22), which the headers offer only to later targets.
    const auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const bool ok = SetFileInformationByHandle(h, rename_info_ex, info, static_cast<DWORD>(size)) != 0;
    const DWORD err = GetLastError();
    CloseHandle(h);
    SetLastError(err);
    return ok;
}

int win_rename(const char* from, const char* to) {
    std::wstring a, b;
    if (!wide(from, a) || !wide(to, b)) return -1;
    // As POSIX renames: a folder never replaces a file, nor a file a folder
    // (MoveFileExW would put a folder in the place of a file); a folder
    // replaces only an empty folder; two names of one file stay as they are.
    const DWORD src = GetFileAttributesW(a.c_str()), dst = GetFileAttributesW(b.c_str());
    if (src != INVALID_FILE_ATTRIBUTES && dst != INVALID_FILE_ATTRIBUTES) {
        if ((src & FILE_ATTRIBUTE_DIRECTORY) != (dst & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = (dst & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : ENOTDIR;
            return -1;
        }
        uint64_t va, ia, vb, ib;
        if (identity(a, &va, &ia) && identity(b, &vb, &ib) && va == vb && ia == ib) return 0;
        // MoveFileExW moves no folder onto another: an empty one is removed
        // first (a short moment without either name, which POSIX avoids).
        if ((dst & FILE_ATTRIBUTE_DIRECTORY) && !RemoveDirectoryW(b.c_str())) {
            const DWORD err = GetLastError();
            if (err == ERROR_DIR_NOT_EMPTY) {
                errno = ENOTEMPTY;
                return -1;
            }
            return fail();
        }
    }
    // A file held open cannot be replaced by MoveFileExW (POSIX replaces it
    // at once): a rename with POSIX semantics can, where the system has it;
    // else, as holds by other processes are brief (a look at the file,
    // another run's own rename), the rename is tried again for up to a
    // second.
    for (int tries = 1;; ++tries) {
        if (MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
        const DWORD err = GetLastError();
        if (tries == 1 && err == ERROR_ACCESS_DENIED && rename_posix(a, b)) return 0;
        if (tries == 100 || (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) ||
            GetFileAttributesW(b.c_str()) == INVALID_FILE_ATTRIBUTES) {
            SetLastError(err);
            return fail();
        }
        Sleep(10);
    }
}

int fill_stat(HANDLE h, plat_stat* st) {
    BY_HANDLE_FILE_INFORMATION info;
    const DWORD type = GetFileType(h);
    *st = {};
    if (type == FILE_TYPE_DISK) {
        if (!GetFileInformationByHandle(h, &info)) return fail();
        st->dev = info.dwVolumeSerialNumber;
        st->ino = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
        st->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        st->dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        st->link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        st->regular = !st->dir && !st->link;
        // The permission bits as the read-only attribute shows them.
        st->mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
        if (st->dir) st->mode |= 0111;
        st->nlink = info.nNumberOfLinks;
        return 0;
    }
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return fail();
    // A pipe or a character device (the console, NUL): no regular file.
    st->ino = reinterpret_cast<uintptr_t>(h);
    return 0;
}

// Whether every component of `path` names its entry exactly: a file system of
// Windows finds "sample.act" for "SAMPLE.ACT" (and a name by its short 8.3
// alias), where the resolver, as on POSIX, needs each entry named byte for
// byte. The path is made absolute first; each component of it after the
// root is compared with the name the folder lists for it (trailing dots and
// spaces dropped, as Windows drops them). The root (a drive, a share) is
// left to the system.
bool named_exactly(const char* path) {
    std::wstring given;
    if (!wide(path, given) || given.empty()) return false;
    const DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return true;
    std::wstring full(n, L'\0');
    const DWORD len = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
    if (len == 0 || len >= n) return true;
    full.resize(len);
    // The root: "X:\", or "\\server\share\"; anything else ("\\?\") is not
    // compared.
    size_t pos;
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
        pos = 3;
    } else if (full.compare(0, 2, L"\\\\") == 0 && full.compare(0, 4, L"\\\\?\\") != 0 &&
               full.compare(0, 4, L"\\\\.\\") != 0) {
        pos = full.find(L'\\', 2);
        pos = pos == std::wstring::npos ? std::wstring::npos : full.find(L'\\', pos + 1);
        if (pos == std::wstring::npos) return true;
        ++pos;
    } else {
        return true;
    }
    while (pos < full.size()) {
        size_t end = full.find(L'\\', pos);
        if (end == std::wstring::npos) end = full.size();
        std::wstring comp = full.substr(pos, end - pos);
        while (!comp.empty() && (comp.back() == L'.' || comp.back() == L' ')) comp.pop_back();
        if (!comp.empty()) {
            if (comp.find_first_of(L"*?") != std::wstring::npos) return false;
            const std::wstring prefix = full.substr(0, end);
            WIN32_FIND_DATAW found;
            HANDLE h = FindFirstFileExW(prefix.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
            if (h == INVALID_HANDLE_VALUE) return false;
            FindClose(h);
            if (comp != found.cFileName) return false;
        }
        pos = end + 1;
    }
    return true;
}

int win_lstat(const char* path, plat_stat* st) {
    std::wstring name;
    if (!wide(path, name)) return -1;
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    HANDLE h = CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail();
    const int r = fill_stat(h, st);
    CloseHandle(h);
    if (r == 0 && !named_exactly(path)) {
        errno = ENOENT;
        return -1;
    }
    return r;
}

// The file the system opens under the name, matched as a rename or a create
// would match it: a handle with no access beyond its attributes, sharing
// everything (so that no other process is hindered), not following a link.
int win_identify(const char* path, plat_stat* st) {
    std::wstring name;
    if (!wide(path, name)) return -1;
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    HANDLE h = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail();
    const int r = fill_stat(h, st);
    CloseHandle(h);
    // A name found whose identity the system does not give is no ENOENT.
    if (r != 0 && errno == ENOENT) errno = EIO;
    return r;
}

int win_fstat(int fd, plat_stat* st) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    return fill_stat(h, st);
}

int win_ftruncate(int fd, uint64_t size) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) ? 0 : fail();
}

// Writes to a standard handle: bytes as they are, or, on a console window,
// the text they hold in UTF-8.
long write_std(int fd, const void* buf, size_t n) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const DWORD len = static_cast<DWORD>(n < chunk_max ? n : chunk_max);
    if (is_console(h)) {
        const char* s = static_cast<const char*>(buf);
        const int wn = MultiByteToWideChar(CP_UTF8, 0, s, static_cast<int>(len), nullptr, 0);
        std::wstring text(static_cast<size_t>(wn > 0 ? wn : 0), L'\0');
        if (wn > 0) MultiByteToWideChar(CP_UTF8, 0, s, static_cast<int>(len), text.data(), wn);
        DWORD shown = 0;
        if (wn > 0 && !WriteConsoleW(h, text.data(), static_cast<DWORD>(wn), &shown, nullptr)) return fail();
        return static_cast<long>(len);
    }
    DWORD put = 0;
    if (!WriteFile(h, buf, len, &put, nullptr)) return fail();
    return static_cast<long>(put);
}

long win_console(const void* buf, size_t n) { return write_std(1, buf, n); }

bool win_console_is_tty() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }

long win_error_out(const void* buf, size_t n) { return write_std(2, buf, n); }

bool win_fd_is_open(int fd) {
    if (fd < 0 || fd > 2) return valid(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    // A standard handle that is missing, or names nothing the system knows.
    HANDLE h = GetStdHandle(std_handle_id(fd));
    if (!valid(h)) return false;
    SetLastError(NO_ERROR);
    return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

int win_list_dir(const char* dir, void (*each)(const char* name, void* ctx), void* ctx) {
    std::string pattern = dir;
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    pattern += '*';
    std::wstring name;
    if (!wide(pattern.c_str(), name)) return -1;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileExW(name.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : fail();
    do {
        const std::string entry = narrow(found.cFileName, static_cast<int>(wcslen(found.cFileName)));
        if (!entry.empty()) each(entry.c_str(), ctx);
    } while (FindNextFileW(h, &found));
    const DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) {
        SetLastError(err);
        return fail();
    }
    return 0;
}

long win_input(void* buf, size_t n) {
    HANDLE h = handle_of(0);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD got = 0;
    if (!ReadFile(h, buf, static_cast<DWORD>(n < chunk_max ? n : chunk_max), &got, nullptr)) {
        const DWORD err = GetLastError();
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;  // the writer is gone: the end
        return fail();
    }
    return static_cast<long>(got);
}

int win_unlink(const char* path) {
    std::wstring name;
    if (!wide(path, name)) return -1;
    if (DeleteFileW(name.c_str())) return 0;
    // A symbolic link to a folder is removed as a folder.
    const DWORD err = GetLastError();
    const DWORD attrs = GetFileAttributesW(name.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryW(name.c_str()))
        return 0;
    SetLastError(err);
    return fail();
}

// The system's generator (BCryptGenRandom), seeded by Windows.
int win_random(void* buf, size_t n) {
    if (BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) !=
        0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

// Whether entries can be made in `dir`: it must be a folder, and its access
// control list must let this process add a file to it, which the system
// tells by opening the folder for that access alone (nothing is changed).
// A folder's read-only attribute is no refusal: Windows ignores it for
// folders.
int win_dir_writable(const char* dir) {
    std::wstring name;
    if (!wide(dir, name)) return -1;
    if (name.empty()) name = L".";
    const DWORD attrs = GetFileAttributesW(name.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return fail();
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return -1;
    }
    HANDLE h = CreateFileW(name.c_str(), FILE_ADD_FILE, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail();
    CloseHandle(h);
    return 0;
}

// A second handle on the same file, with a descriptor of its own.
int win_dup(int fd) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return fail();
    return descriptor(copy);
}

// MoveFileExW without leave to replace: it fails (EEXIST) where `to` exists.

int win_rename_noreplace(const char* from, const char* to) {
    std::wstring a, b;
    if (!wide(from, a) || !wide(to, b)) return -1;
    return MoveFileExW(a.c_str(), b.c_str(), 0) ? 0 : fail();
}

// Windows keeps one permission of its own for a file: the read-only
// attribute, set when no write bit is.
int win_fchmod(int fd, unsigned mode) {
    HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return fail();
    const DWORD attrs = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    info.FileAttributes = (mode & 0222) ? attrs : attrs | FILE_ATTRIBUTE_READONLY;
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) ? 0 : fail();
}

int win_cwd(char* buf, size_t n) {
    const DWORD len = GetCurrentDirectoryW(0, nullptr);
    if (len == 0) return fail();
    std::wstring dir(len, L'\0');
    const DWORD got = GetCurrentDirectoryW(len, dir.data());
    if (got == 0 || got >= len) return fail();
    const std::string utf8 = narrow(dir.data(), static_cast<int>(got));
    if (utf8.size() + 1 > n) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(buf, utf8.c_str(), utf8.size() + 1);
    return 0;
}

// A pipe, as editors start servers: bytes waiting in it.
bool win_input_waiting() {
    DWORD available = 0;
    return PeekNamedPipe(GetStdHandle(STD_INPUT_HANDLE), nullptr, 0, nullptr, &available, nullptr) && available > 0;
}

// Windows has no signals: Ctrl+C, Ctrl+Break and the closing of the console
// window reach a console control handler, which runs in a thread of its own.
// It runs the cleanup, then lets the system's handler end the process. The
// lock keeps it waiting while interrupts are held. Closing the console stands
// for SIGHUP; SIGTERM has no counterpart for a console program: a process
// ended from outside (TerminateProcess, as by SIGKILL on POSIX) runs no
// cleanup.
std::recursive_mutex interrupt_lock;  // taken again by a hold inside a hold
void (*interrupt_cleanup)() = nullptr;

BOOL WINAPI on_console_control(DWORD) {
    const std::lock_guard<std::recursive_mutex> held(interrupt_lock);
    if (interrupt_cleanup) interrupt_cleanup();
    return FALSE;
}

void win_on_interrupt(void (*cleanup)()) {
    static const bool handled = SetConsoleCtrlHandler(on_console_control, TRUE) != 0;
    (void)handled;
    const std::lock_guard<std::recursive_mutex> held(interrupt_lock);
    interrupt_cleanup = cleanup;
}

unsigned win_hold_interrupts() {
    interrupt_lock.lock();
    return 0;
}

void win_release_interrupts(unsigned) { interrupt_lock.unlock(); }

const char* win_env(const char* name) { return std::getenv(name); }

int64_t win_clock_ns(plat_clock clock) {
    timespec ts{};
    clock_gettime(clock == plat_clock::monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A file made in a folder takes its access rules from the folder, and its
// owner is whoever made it: Windows has no owner to give it as POSIX does,
// and no extended attributes that the tools keep.
int win_fchown(int, uint32_t, uint32_t) { return 0; }
int win_copy_xattrs(int, int) { return 0; }

// No swap of two names in one step: the caller renames instead.
int win_rename_exchange(const char*, const char*) {
    errno = ENOSYS;
    return -1;
}

}  // namespace

const plat_ops plat_win32 = {
    .open = win_open,
    .pread = win_pread,
    .pwrite = win_pwrite,
    .close = win_close,
    .rename = win_rename,
    .lstat = win_lstat,
    .fstat = win_fstat,
    .ftruncate = win_ftruncate,
    .console = win_console,
    .console_is_tty = win_console_is_tty,
    .error_out = win_error_out,
    .fd_is_open = win_fd_is_open,
    .list_dir = win_list_dir,
    .input = win_input,
    .unlink = win_unlink,
    .random = win_random,
    .dir_writable = win_dir_writable,
    .dup = win_dup,
    .fchmod = win_fchmod,
    .rename_noreplace = win_rename_noreplace,
    .cwd = win_cwd,
    .input_waiting = win_input_waiting,
    .on_interrupt = win_on_interrupt,
    .hold_interrupts = win_hold_interrupts,
    .release_interrupts = win_release_interrupts,
    .env = win_env,
    .clock_ns = win_clock_ns,
    .fchown = win_fchown,
    .copy_xattrs = win_copy_xattrs,
    .rename_exchange = win_rename_exchange,
    .identify = win_identify,
};
const plat_ops& plat_native = plat_win32;

void plat_start(bool closed_stdout_fails) {
    // No file-size limit ends a process on Windows. A missing standard handle
    // gets the null device, but for standard output when its writes are to
    // fail: left missing, they fail with EBADF. The C library's descriptors
    // 0, 1 and 2 are held open as well, so that no file the tool opens is
    // given one of them (the table takes them for the standard handles).
    bool open[3];
    for (int fd = 0; fd <= 2; ++fd) open[fd] = plat->fd_is_open(fd);
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) != -1) continue;
        const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
    for (int fd = 0; fd <= 2; ++fd) {
        if (open[fd]) continue;
        HANDLE h = nullptr;
        if (fd != 1 || !closed_stdout_fails) {
            h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) h = nullptr;
        }
        SetStdHandle(std_handle_id(fd), h);
    }
}

// A write to a pipe nobody reads fails with ERROR_NO_DATA (EPIPE here):
// Windows has no signal for it.
void plat_keep_running_on_closed_pipe() {}

bool plat_console_colours() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (!valid(h) || !GetConsoleMode(h, &mode)) return true;  // a file or a pipe takes the bytes as they are
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The system's own answer: the full path of a device's name is \\.\NAME.
bool plat_names_device(const char* path) {
    std::wstring name;
    if (!wide(path, name) || name.empty()) return false;
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH, full, nullptr);
    return n >= 4 && n < MAX_PATH && std::wcsncmp(full, L"\\\\.\\", 4) == 0;
}

int plat_wmain(int argc, wchar_t** argv, int (*entry)(int argc, char** argv)) {
    // What goes through the C library's streams too (the parser's help and
    // version texts) keeps its bytes: no CR added before LF.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    std::string* args = new std::string[static_cast<size_t>(argc) + 1];  // lives as long as the process
    char** utf8 = new char*[static_cast<size_t>(argc) + 1];
    for (int i = 0; i < argc; ++i) {
        args[i] = narrow(argv[i], static_cast<int>(wcslen(argv[i])));
        utf8[i] = args[i].data();
    }
    utf8[argc] = nullptr;
    return entry(argc, utf8);
}
