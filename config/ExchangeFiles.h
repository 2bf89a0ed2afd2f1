// Files shared with an external model in an exchange directory that other
// processes can write to. Nothing here follows a symbolic link, and input
// files that the running user does not own are refused: a planted link or a
// file of somebody else must neither feed values into the model nor make it
// rename, delete or overwrite anything outside the exchange.
#pragma once

#include <cstdio>
#include <string>

#include "base/Errors.h"

class DiagStream;

// Code of a refused exchange file.
constexpr int EXCHANGE_FILE_REFUSED = ErrorCode::ExchangeFileRefused;

// The path as opened: relative names get the working directory in front, so
// that reading, renaming and deleting all act on one file whatever directory
// the readers put in front of relative names.
std::string absoluteExchangePath(const std::string& name);

// Identity of an input file checked by checkExchangeInput.
struct ExchangeFileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool present = false;
};

// Opens name without following a symbolic link and checks that it is a
// regular file owned by the running user. Returns 0 (with the identity in id,
// present false when the file does not exist, which the caller's reader
// reports its own way) or EXCHANGE_FILE_REFUSED after a FATAL entry naming
// the file and the reason. what names the file's role ("external grid").
int checkExchangeInput(DiagStream* diag, const std::string& name, const char* what, ExchangeFileId& id);
// 0 when name still is the file checked (not replaced in between), else the
// refusal with its FATAL entry.
int confirmExchangeInput(DiagStream* diag, const std::string& name, const char* what, const ExchangeFileId& id);

// Opens an exchange file for reading as checkExchangeInput checks it: null
// when it does not exist; a refused file throws EXCHANGE_FILE_REFUSED.
FILE* openExchangeFile(DiagStream* diag, const std::string& name, const char* what);

// Renames without replacing an existing file: when target exists, "_1",
// "_2", ... are tried. Returns the name used, or an empty text on failure.
std::string renameWithoutReplacing(const std::string& from, const std::string& target);

// Replaces target by a file holding text: written to a new private file in
// the target's directory, then renamed onto target, so that readers never see
// a partly written file and a link planted at target is replaced, not
// followed. false when the file cannot be made or renamed.
bool replaceFileWithText(const std::string& target, const std::string& text);

// The notify semaphore for the external model: text written unchanged, no
// line end added, then renamed onto target. false when the file could not be
// made or renamed.
bool writeSemaphoreFile(const std::string& target, const std::string& text);

// A private directory next to target for writers that name their file
// themselves: the file is written into it under target's own name and then
// moved onto target. Both return false on failure.
bool makePrivateDirectoryBeside(const std::string& target, std::string& directory);
bool moveOutOfPrivateDirectory(const std::string& directory, const std::string& written,
                               const std::string& target);
