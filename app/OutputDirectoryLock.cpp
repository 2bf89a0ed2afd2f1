#include "app/OutputDirectoryLock.h"

#include <errno.h>
#include <fcntl.h>
#include <mpi.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "base/DiagStream.h"
#include "base/Errors.h"

const char* const outputLockFileName = "quorv.lock";

OutputDirectoryLock::~OutputDirectoryLock() { release(); }

void OutputDirectoryLock::acquire(DiagStream* diag, const std::string& directory) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    int busy = 0;
    if (rank == 0 && fd < 0) {
        const std::string name = directory + outputLockFileName;
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            int r;
            do {
                r = ::flock(fd, LOCK_EX | LOCK_NB);
            } while (r != 0 && errno == EINTR);
            if (r != 0) {
                busy = (errno == EWOULDBLOCK) ? 1 : 0;
                ::close(fd);
                fd = -1;
            }
        }
    }
    MPI_Bcast(&busy, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (busy) {
        // The directory by its full name: the run that holds it may have
        // been started from elsewhere.
        std::string shown = directory.empty() ? std::string(".") : directory;
        if (char* full = ::realpath(shown.c_str(), nullptr)) {
            shown = std::string(full) + "/";
            std::free(full);
        }
        fatalError(diag,
                   "FATAL: the output directory " + shown +
                       " is in use by another run (it holds the lock on " + shown +
                       outputLockFileName + "); one run per output directory",
                   ErrorCode::FileOpen);
    }
}

void OutputDirectoryLock::release() {
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}
