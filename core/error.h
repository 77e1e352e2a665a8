// The single error type through which every core operation fails.
#pragma once

#include <exception>
#include <iosfwd>
#include <string>
#include <vector>

namespace pallisto {

// Why nothing is moved on a file system that cannot rename without replacing (renameat2 with
// RENAME_NOREPLACE answers EINVAL there).
inline constexpr const char* exclusiveRenameMissing =
    "cannot move files without risk of replacing one, so nothing is moved there";

class PallistoError : public std::exception {
  public:
    // Cases in declaration order.
    enum class Case {
        notADirectory,
        openRunBlocksReplace,
        outputExists,
        manifestMissing,
        manifestInvalid,
        staleManifest,
        cannotReadDevice,
        planMissing,
        planInvalid,
        validationFailed,
        logExists,
        logMissing,
        logInvalid,
        moveFailed,
        logWriteFailed,
        rootOnlyOption,
        modeMismatch,
        reservedFolderNotDirectory,
        lockFailed,
        cancelled,
        destinationInsideSource,
        outputInsideSource,
        crossVolume,
        runAlreadyOpen,
        destinationRequired,
        rootDestinationMustBeSource,
        outputInsideDestination,
        exclusiveRenameUnsupported,
        logHoldsNoMoves,
        lockFileMissing,
        folderNotReal,
        foreignFolder,
        foreignWorkFolder,
        sharedWorkFolder,
    };

    PallistoError(Case errorCase, std::vector<std::string> payload);

    static PallistoError notADirectory(std::string path);
    static PallistoError openRunBlocksReplace(std::string logPath);
    static PallistoError outputExists(std::string path);
    static PallistoError manifestMissing(std::string path);
    static PallistoError manifestInvalid(std::string detail);
    static PallistoError staleManifest(std::string name);
    static PallistoError cannotReadDevice(std::string path);
    static PallistoError planMissing(std::string path);
    static PallistoError planInvalid(std::string detail);
    static PallistoError validationFailed(std::vector<std::string> problems);
    static PallistoError logExists(std::string path);
    static PallistoError logMissing(std::string path);
    static PallistoError logInvalid(std::string detail);
    static PallistoError moveFailed(std::string source, std::string destination,
                                    std::string reason);
    static PallistoError logWriteFailed(std::string detail);
    static PallistoError rootOnlyOption(std::string option);
    static PallistoError modeMismatch(std::string message);
    static PallistoError reservedFolderNotDirectory(std::string path);
    static PallistoError lockFailed(std::string detail);
    static PallistoError cancelled();
    static PallistoError destinationInsideSource();
    static PallistoError outputInsideSource();
    static PallistoError crossVolume();
    static PallistoError runAlreadyOpen();
    static PallistoError destinationRequired();
    static PallistoError rootDestinationMustBeSource();
    static PallistoError outputInsideDestination(std::string destinationRoot);
    static PallistoError exclusiveRenameUnsupported(std::string path);
    // A log with its header only: the run's first move failed, so there is nothing to undo.
    static PallistoError logHoldsNoMoves(std::string path);
    // The work folder is on a read-only volume and has no lock file to take the lock on.
    static PallistoError lockFileMissing(std::string folder);
    // A folder on the way to a move is a link or not a folder at all.
    static PallistoError folderNotReal(std::string path);
    // A folder on the way to a move belongs to another user (not root).
    static PallistoError foreignFolder(std::string path, std::string owner);
    // The work folder or a named move log belongs to another user (not root), or others may
    // write to it: they could steer what undo moves.
    static PallistoError foreignWorkFolder(std::string path, std::string owner);
    static PallistoError sharedWorkFolder(std::string path, std::string owner);

    Case errorCase() const { return case_; }
    const std::vector<std::string>& payload() const { return payload_; }
    // The English message of the case.
    const std::string& errorDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const PallistoError& a, const PallistoError& b) {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }

  private:
    Case case_;
    std::vector<std::string> payload_;
    std::string message_;
};

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, PallistoError::Case value);

}  // namespace pallisto
