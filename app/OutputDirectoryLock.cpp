/*
 * Claims an output directory for one run with a non-blocking flock on a file in it. Rank 0 alone
 * touches the file system; its outcome goes to the other ranks as one integer, so they return or
 * stop together. The descriptor in fd is the state of the lock, at least 0 while it is held and -1
 * otherwise, and both acquire and release test it first.
 */
#include "app/OutputDirectoryLock.h"

#include <errno.h>
#include <fcntl.h>
#include <mpi.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/DiagStream.h"
#include "base/Errors.h"

const char* const outputLockFileName = "quorv.lock";

OutputDirectoryLock::~OutputDirectoryLock() { release(); }

void OutputDirectoryLock::acquire(DiagStream* diag, const std::string& directory) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    // 0: the lock is ours; 1: another run holds it; otherwise the errno of
    // the step that failed, negated for the making of the directory.
    int state = 0;
    if (rank == 0 && fd < 0) {
        if (!directory.empty()) {
            const std::string folder = directory.substr(0, directory.find_last_not_of('/') + 1);
            struct stat st;
            // EEXIST is no failure, since another process may make the folder between the two
            // calls; the second stat then rejects a plain file of that name.
            if (::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
                state = -errno;
            else if (::stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                state = -ENOTDIR;
        }
        if (state == 0) {
            const std::string name = directory + outputLockFileName;
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) state = errno;
        }
        if (fd >= 0) {
            int r;
            do {
                r = ::flock(fd, LOCK_EX | LOCK_NB);
            } while (r != 0 && errno == EINTR);
            if (r != 0) {
                // errno is read before close, which may change it.
                state = errno == EWOULDBLOCK ? 1 : errno;
                ::close(fd);
                fd = -1;
            }
        }
    }
    // Collective, so every rank has to call acquire, also those that never open the file.
    MPI_Bcast(&state, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (state == 0) return;
    // The directory by its full name: the run that holds it may have been
    // started from elsewhere.
    std::string shown = directory.empty() ? std::string("./") : directory;
    // With a null buffer realpath allocates the result, hence the free; when it fails, the name as
    // given stays in the message.
    if (char* full = ::realpath(shown.c_str(), nullptr)) {
        shown = std::string(full) + "/";
        std::free(full);
    }
    if (state == 1)
        fatalError(diag,
                   "FATAL: the output directory " + shown + " is in use by another run (it holds the lock on " +
                       shown + outputLockFileName + "); one run per output directory",
                   ErrorCode::FileOpen);
    if (state < 0)
        fatalError(diag,
                   "FATAL: the output directory " + shown + " cannot be made: " + std::strerror(-state) +
                       " (only its last folder is made; the folders above it must exist)",
                   ErrorCode::FileOpen);
    fatalError(diag,
               "FATAL: the output directory " + shown + " cannot be claimed for this run: " + shown +
                   outputLockFileName + " cannot be opened or locked: " + std::strerror(state) +
                   "; one run per output directory",
               ErrorCode::FileOpen);
}

void OutputDirectoryLock::release() {
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    // Makes a second release do nothing, such as the destructor's after an explicit one.
    fd = -1;
}
