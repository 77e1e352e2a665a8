// How the session keeps a chosen folder across launches and holds access to it. The default
// form records the folder's absolute path; a sandboxed form (a document portal) can implement
// the same calls with its own tokens.
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace pallisto::app {

class FolderAccess {
  public:
    struct Resolved {
        std::string folder;
        bool stale = false;  // the record should be created afresh and stored again
    };

    virtual ~FolderAccess() = default;
    // The durable record of a folder, or nothing when none can be made.
    virtual std::optional<QString> createBookmark(const std::string& folder) = 0;
    virtual std::optional<Resolved> resolve(const QString& bookmark) = 0;
    // Whether access to the folder could be started; each start is paired with one stop.
    virtual bool startAccess(const std::string& folder) = 0;
    virtual void stopAccess(const std::string& folder) = 0;
};

// The record is the absolute path itself. Creating fails for a relative path or one that is
// not valid UTF-8; resolving fails for an empty or relative record and is never stale; access
// starts when the path is an existing folder; stopping does nothing.
class PathFolderAccess : public FolderAccess {
  public:
    std::optional<QString> createBookmark(const std::string& folder) override;
    std::optional<Resolved> resolve(const QString& bookmark) override;
    bool startAccess(const std::string& folder) override;
    void stopAccess(const std::string& folder) override;
};

}  // namespace pallisto::app
