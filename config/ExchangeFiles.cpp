/*
 * Tests an exchange file through its open descriptor, so the type and owner belong to the file
 * that was really opened, and refuses links, non-regular files and other users' files.
 * checkExchangeInput and confirmExchangeInput bracket a reader that opens the name itself: the
 * first records the identity, the second compares it once the reading is over. openExchangeFile
 * hands the checked descriptor on as a stream, so it needs no second look. Output is made under a
 * temporary name beside its target and renamed onto it.
 */
#include "config/ExchangeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/platform.h"
#include "config/MessageText.h"

namespace {

// The separator stays on, so a file name can be appended directly: "/x/y.txt" gives "/x/", a bare
// name gives an empty text.
std::string directoryOf(const std::string& path) {
    const long slash = lastDirSeparator(path.c_str());
    return slash < 0 ? std::string() : path.substr(0, static_cast<size_t>(slash) + 1);
}

std::string refusalText(const char* what, const std::string& name, const char* reason) {
    return messageText("FATAL: ", what, " ", name, " refused: ", reason,
                       "\npossible reason: the exchange directory is writable by others; only files the running "
                       "user owns are taken from it");
}

// For the collective callers, which decide together whether to stop.
int refuse(DiagStream* diag, const char* what, const std::string& name, const char* reason) {
    if (diag) *diag << refusalText(what, name, reason).c_str() << "[end-entry]";
    return ErrorCode::ExchangeFileRefused;
}

[[noreturn]] void refuseAndStop(DiagStream* diag, const char* what, const std::string& name, const char* reason) {
    fatalError(diag, refusalText(what, name, reason).c_str(), ErrorCode::ExchangeFileRefused);
}

// Renames without replacing: renameat2 where the kernel has it, else a hard
// link and unlink (which never replace either).
bool renameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Just these two errors mean that the flag is not supported here. Another one, such as EEXIST,
    // is the answer itself and stays in errno for renameWithoutReplacing.
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

}  // namespace

std::string absoluteExchangePath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    std::vector<char> cwd(4096, '\0');
    if (!getcwd(cwd.data(), cwd.size())) return name;
    return std::string(cwd.data()) + "/" + name;
}

int checkExchangeInput(DiagStream* diag, const std::string& name, const char* what, ExchangeFileId& id) {
    id = ExchangeFileId();
    // O_NOFOLLOW turns a link in the last path component into ELOOP. O_NONBLOCK keeps a named pipe
    // without a writer from blocking the run before its type can be tested.
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) return refuse(diag, what, name, "it is a symbolic link");
        return 0;  // missing or unreadable: the reader says so
    }
    struct stat st;
    const bool statted = fstat(fd, &st) == 0;
    close(fd);
    if (!statted) return 0;
    if (!S_ISREG(st.st_mode)) return refuse(diag, what, name, "it is not a regular file");
    if (st.st_uid != geteuid()) return refuse(diag, what, name, "it is not owned by the user running the model");
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.present = true;
    return 0;
}

// Meant for an id whose present is true. lstat does not follow links, so a link put in the file's
// place shows its own inode and counts as a replacement.
int confirmExchangeInput(DiagStream* diag, const std::string& name, const char* what, const ExchangeFileId& id) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return refuse(diag, what, name, "it disappeared while it was read");
    if (static_cast<unsigned long long>(st.st_dev) != id.device ||
        static_cast<unsigned long long>(st.st_ino) != id.inode)
        return refuse(diag, what, name, "it was replaced while it was read");
    return 0;
}

FILE* openExchangeFile(DiagStream* diag, const std::string& name, const char* what) {
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) refuseAndStop(diag, what, name, "it is a symbolic link");
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    const char* reason = !S_ISREG(st.st_mode)           ? "it is not a regular file"
                         : st.st_uid != geteuid()       ? "it is not owned by the user running the model"
                                                        : nullptr;
    if (reason) {
        // refuseAndStop throws, so the descriptor has to be closed before it.
        close(fd);
        refuseAndStop(diag, what, name, reason);
    }
    FILE* file = fdopen(fd, "r");
    // On success the stream owns the descriptor and fclose closes it; after a failure it is still
    // ours.
    if (!file) close(fd);
    return file;
}

std::string renameWithoutReplacing(const std::string& from, const std::string& target) {
    if (renameNoReplace(from, target)) return target;
    // errno comes from the rename that failed last, so an error other than EEXIST ends the search.
    // For "out" the names tried are "out_1" to "out_999".
    for (int k = 1; k < 1000 && errno == EEXIST; ++k) {
        const std::string candidate = target + "_" + std::to_string(k);
        if (renameNoReplace(from, candidate)) return candidate;
    }
    return std::string();
}

bool replaceFileWithText(const std::string& target, const std::string& text) {
    // The target's own directory keeps both names on one file system, which rename requires.
    std::string pattern = directoryOf(target) + ".quorv_exchange_XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // An interrupted write is repeated from the same place; a short one advances done and the
        // loop writes the remainder.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // The mode a plain create would give, not mkstemp's private one.
    const mode_t mask = umask(0);
    umask(mask);
    ok = fchmod(fd, 0666 & ~mask) == 0 && ok;
    // The call stands before "&& ok" so that the descriptor is closed after an earlier failure
    // too.
    ok = close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.data(), target.c_str()) == 0;
    if (!ok) unlink(temp.data());
    return ok;
}

bool writeSemaphoreFile(const std::string& target, const std::string& text) {
    return replaceFileWithText(target, text);
}

bool makePrivateDirectoryBeside(const std::string& target, std::string& directory) {
    std::string pattern = directoryOf(target) + ".quorv_exchange_XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    if (!mkdtemp(temp.data())) return false;
    directory = temp.data();
    return true;
}

bool moveOutOfPrivateDirectory(const std::string& directory, const std::string& written,
                               const std::string& target) {
    const bool moved = std::rename(written.c_str(), target.c_str()) == 0;
    if (!moved) unlink(written.c_str());
    // rmdir removes only an empty directory, so the written file must have been moved or deleted
    // by now.
    rmdir(directory.c_str());
    return moved;
}
