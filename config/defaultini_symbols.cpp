// Preprocessing of the control file: symbols, comments and "//" joints. Only
// instance 0 runs it; the others wait for the copy (InitStage::PreprocessControlFile).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/ControlFileRules.h"
#include "base/DiagStream.h"
#include "base/Errors.h"
#include "base/keyvalue.h"
#include "base/platform.h"
#include "config/MessageText.h"
#include "config/defaultini.h"

namespace {

constexpr int kMaxSymbols = 1999;
constexpr std::size_t kMaxSymbolText = 299;
constexpr std::size_t kMaxSubstitutedLine = 2400;

const char* const kRule = "-----------------------------------------------------------";

// Files written on Windows end their lines with "\r\n"; the copy gets "\n".
void dropCarriageReturn(std::string& line) {
    std::size_t n = line.size();
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') line.erase(n - 2, 1);
    else if (n >= 1 && line[n - 1] == '\r') line.erase(n - 1, 1);
}

// Values that are numbers (or hold inf/nan in any usual spelling) often
// coincide on purpose; only other texts are compared.
bool exemptFromDuplicateCheck(const std::string& value) {
    static const char* const special[] = {"inf", "nan", "INF", "NAN", "Inf", "Nan"};
    for (const char* s : special)
        if (value.find(s) != std::string::npos) return true;
    const char* start = value.c_str();
    char* end = nullptr;
    std::strtod(start, &end);
    return end != start && *end == '\0';
}

// The temporary copy takes the permissions a plain new file would get.
void applyUmaskPermissions(int fd) {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

}  // namespace

void defaultini::symbolError(const char* what, const std::string& fileName, int lineNumber,
                             const std::string& line) {
    fatalError(diag,
               messageText((std::string("FATAL: \n") + kRule).c_str(), "\npossible error in control file!\n",
                           std::string(what), " at line ", lineNumber, " (control file \"", fileName, "\"):\n", line,
                           (std::string("\n\n") + kRule + "\n").c_str())
                   .c_str(),
               ErrorCode::MissingValue);
}

std::string& defaultini::substituteSymbols(std::string& line, const std::string& fileName, int lineNumber,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, int count,
                                           int definingSymbol) {
    std::size_t hash = line.find('#');
    if (hash != std::string::npos && hash > 0) {
        line[hash - 1] = '\n';
        line.resize(hash);
    }
    if (line.find("$set") != std::string::npos) return line;

    int substitutions = 0;
    std::size_t dollar = 0;
    while ((dollar = line.find('$')) != std::string::npos) {
        std::size_t end = line.find_first_of(" \t\n\r\v\f", dollar);
        std::string word = line.substr(dollar, end == std::string::npos ? std::string::npos : end - dollar);
        std::size_t cut = word.find("//");
        if (cut != std::string::npos) word.resize(cut);
        cut = word.find(';');
        if (cut != std::string::npos) word.resize(cut);

        int match = 0;
        for (int i = 1; i <= count; ++i) {
            if (names[i] == word) {
                match = i;
                break;
            }
        }
        if (match == 0) symbolError("undefined symbol", fileName, lineNumber, line);
        // A value that names its own symbol would grow without end.
        if (match == definingSymbol)
            symbolError(("symbol " + word + " refers to itself").c_str(), fileName, lineNumber, line);
        line.replace(dollar, names[match].size(), values[match]);
        if (line.size() > kMaxSubstitutedLine)
            symbolError("line longer than 2400 characters after substituting symbols", fileName, lineNumber, line);
        if (++substitutions > kMaxSymbols)
            symbolError("symbols that refer to each other without end", fileName, lineNumber, line);
    }

    std::size_t joint = 0;
    while ((joint = line.find("//")) != std::string::npos) line.erase(joint, 2);
    return line;
}

void defaultini::compileSymbols(const char* source, char* target) {
    const std::string sourceName = source;
    const std::string targetName = sourceName + ".intern";
    if (targetName.size() > static_cast<std::size_t>(TEXT_BUFFER - 1)) {
        fatalError(diag, messageText("FATAL: error opening ", targetName).c_str(), ErrorCode::FileOpen);
    }
    std::snprintf(target, TEXT_BUFFER, "%s", targetName.c_str());
    *diag << "compiling symbols in control file " << sourceName << " to " << targetName
          << "[end-entry]";

    FILE* in = std::fopen(sourceName.c_str(), "rt");
    if (!in) {
        fatalError(diag, messageText("FATAL: error opening ", sourceName).c_str(), ErrorCode::FileOpen);
    }
    FILE* out = nullptr;
    std::string tempName;

    try {
        // Headers and braces first: a damaged header would leave its section
        // unfound (its sub-model off) and an open brace would swallow the
        // entries after it, and neither says so by itself.
        const ControlLayoutProblem layout = controlFileLayoutProblem(in);
        if (layout.line > 0)
            fatalError(diag,
                       messageText("FATAL: error in control file \"", sourceName, "\", line ", layout.line, ": ",
                                   layout.text, "!"),
                       ErrorCode::MissingValue);
        if (std::fseek(in, 0, SEEK_SET) != 0) {
            fatalError(diag, messageText("FATAL: error rewinding ", sourceName).c_str(), ErrorCode::FileOpen);
        }
        clearerr(in);

        // Symbols are 1-based in order of definition.
        std::vector<std::string> names(1), values(1);
        int count = 0;
        std::string line;
        // A line longer than a piece is read in pieces; they all carry the
        // number of the line they belong to.
        int lineNumber = 0;
        bool lineEnded = true;
        while (readControlLine(in, line)) {
            if (lineEnded) ++lineNumber;
            lineEnded = line.back() == '\n';
            dropCarriageReturn(line);
            std::string work = " " + line;
            if (line[0] == '#' || work.find("$set") == std::string::npos) continue;

            std::istringstream words(work);
            std::string setWord, name, equals, value;
            if (!(words >> setWord >> name >> equals >> value))
                symbolError("incomplete symbol definition", sourceName, lineNumber, line);
            if (count >= kMaxSymbols) symbolError("more than 1999 symbols", sourceName, lineNumber, line);
            if (name.size() > kMaxSymbolText || value.size() > kMaxSymbolText)
                symbolError("symbol name or value longer than 299 characters", sourceName, lineNumber, line);
            ++count;
            names.push_back(name);
            values.push_back(value);
            substituteSymbols(values[count], sourceName, lineNumber, names, values, count, count);
            if (values[count].size() > kMaxSymbolText)
                symbolError("symbol value longer than 299 characters", sourceName, lineNumber, line);

            if (exemptFromDuplicateCheck(values[count])) continue;
            for (int j = 1; j < count; ++j) {
                if (values[j] != values[count]) continue;
                *diag << "INFO: \n------------------------ WARNING --------------------------"
                      << "\npossible error in control file!\n"
                      << "content of symbol " << names[j] << " is the same as symbol " << names[count]
                      << ", \n (which is: " << values[j] << ").\n"
                      << "this may lead to collusions!"
                      << (std::string("\n") + kRule + "\n").c_str() << "[end-entry]";
            }
        }

        if (std::fseek(in, 0, SEEK_SET) != 0) {
            fatalError(diag, messageText("FATAL: error rewinding ", sourceName).c_str(), ErrorCode::FileOpen);
        }
        clearerr(in);

        // The copy is written under a fresh name and renamed into place, so
        // a link planted under the target name is replaced, never followed,
        // and readers never see a half-written file under the target name.
        // The name carries this process's number, so that a later run
        // can tell the copy of a run killed before the rename from that of
        // a run still going, and remove it (removeStaleTemporaryOutputs).
        // O_EXCL creates the file itself and never opens a planted link.
        const std::string freshName = temporaryOutputName(targetName);
        int fd = ::open(freshName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) {
            // Left by an earlier process of the same number, which has ended.
            struct stat st;
            if (::lstat(freshName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
                ::unlink(freshName.c_str()) == 0)
                fd = ::open(freshName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        }
        if (fd < 0) {
            fatalError(diag, messageText("FATAL: error opening ", targetName).c_str(), ErrorCode::FileOpen);
        }
        tempName = freshName;
        applyUmaskPermissions(fd);
        out = fdopen(fd, "w");
        if (!out) {
            ::close(fd);
            fatalError(diag, messageText("FATAL: error opening ", targetName).c_str(), ErrorCode::FileOpen);
        }

        lineNumber = 0;
        lineEnded = true;
        while (readControlLine(in, line)) {
            if (lineEnded) ++lineNumber;
            lineEnded = line.back() == '\n';
            dropCarriageReturn(line);
            std::string work = " " + line;
            substituteSymbols(work, sourceName, lineNumber, names, values, count);
            if (work.size() < 2 || work[1] != '$') std::fputs(work.c_str() + 1, out);
        }

        FILE* src = in;
        in = nullptr;
        if (std::fclose(src) != 0) {
            fatalError(diag, messageText("FATAL: error closing ", sourceName).c_str(), ErrorCode::FileClose);
        }
        FILE* dst = out;
        out = nullptr;
        bool writeFailed = std::ferror(dst) != 0;
        if (std::fclose(dst) != 0 || writeFailed) {
            fatalError(diag, messageText("FATAL: error closing ", targetName).c_str(), ErrorCode::FileClose);
        }
        if (beforeCopyInstalled) {
            // Installed by preprocessControlFile once the output directory
            // is ours.
            pendingCopy = tempName;
            pendingCopyTarget = targetName;
            std::snprintf(target, TEXT_BUFFER, "%s", tempName.c_str());
        } else if (std::rename(tempName.c_str(), targetName.c_str()) != 0) {
            fatalError(diag, messageText("FATAL: error closing ", targetName).c_str(), ErrorCode::FileClose);
        }
        tempName.clear();
    } catch (...) {
        if (in) std::fclose(in);
        if (out) std::fclose(out);
        // What was written stays readable under the target name, for the
        // user to see how far the preprocessing came; but not while the
        // output directory is still to be claimed: the copy under that name
        // may be the one another run is reading.
        if (!tempName.empty() && (beforeCopyInstalled || std::rename(tempName.c_str(), targetName.c_str()) != 0))
            std::remove(tempName.c_str());
        throw;
    }
}
