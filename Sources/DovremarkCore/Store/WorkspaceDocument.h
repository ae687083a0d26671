#pragma once
// The workspace document of one folder, "workspace.json", as the store sees it on disk: reading
// it at opening, writing it (through the incremental encoder) over the file the store last saw,
// telling the store's own writes from outside ones, reading an outside change, the folder's
// lock file, and what keeps a document that cannot be read safe.
//
// An existing document that cannot be read or decoded at opening is never overwritten: writes
// are refused (lastError says why) until a readable document has been taken over, or the file
// has gone. A document that stops decoding while the store runs is moved aside to
// "workspace.json.unreadable" (then "-2", ...) before the next write replaces it.
//
// `lastError`, `lastWrittenData` and `watchedModification` notify the store's observers when
// they change.
#include <optional>
#include <string>
#include <string_view>

#include "Model/Models.h"
#include "Platform/System/Files.h"
#include "Store/StoreProperty.h"
#include "Store/WorkspaceEncoder.h"

namespace dovremark {

class WorkspaceDocument {
public:
    WorkspaceDocument(std::string folderPath, const StoreObservers& observers);

    // Creates the folder and its "history" folder (mode 0700) when missing, clears temporary
    // files that a killed writer left in them and in "versions", and reads the document: the
    // workspace it holds, or an empty one when there is none or it cannot be read or decoded
    // (isUnreadable() then). Never throws.
    Workspace open();

    const std::string& folderPath() const { return folderPath_; }
    std::string filePath() const;      // "workspace.json" in the folder
    std::string lockFilePath() const;  // ".workspace.lock" in the folder
    bool fileExists() const;

    // The text of the last failed save, or of an edit refused because the document on disk
    // does not decode.
    const std::optional<std::string>& lastError() const { return lastError_; }
    // True while "workspace.json" exists but could not be read or decoded, and writes are refused.
    bool isUnreadable() const { return unreadable_; }
    // Why the store has no workspace to work on: the folder could not be created or is not a
    // folder, or the document exists but could not be read or decoded (naming the file, and
    // saying that it was kept).
    std::optional<std::string> readProblem() const;

    // Sets lastError to "Couldn't save workspace: " and `reason`; false.
    bool saveFailed(const std::string& reason);
    bool lockFailed(int code);  // the folder's lock could not be taken
    bool replacedTooOften();    // a writer without the lock kept replacing the file
    // When the file on disk is still the one that did not decode when it was last looked at,
    // sets lastError to "Couldn't read workspace: …" and returns true: a change on top of it
    // could drop another store's saved changes that this one never saw.
    bool refusesEdits();

    // Writes `workspace`; call with the folder's lock held. `replaced`: a writer that takes no
    // lock replaced the file since the store last saw it, and nothing was written. Sets
    // lastError on failure.
    enum class WriteResult { written, replaced, failed };
    WriteResult write(const Workspace& workspace);
    // The document bytes of `workspace`, from the encoder's pieces of the last document. Throws
    // Error when it cannot be encoded.
    std::string encode(const Workspace& workspace);

    // Looks at the folder again when it could not be created, and forgets an unreadable
    // document that has gone.
    void recheck();
    // The document on disk when it changed since the store last saw it and is not the store's
    // own write; none otherwise, and also when it cannot be read or decoded (then it is kept
    // and moved aside before the next write). `opened` is the workspace the store read at
    // opening, when it has not written since.
    struct OutsideChange {
        Workspace workspace;
        DocumentFingerprint fingerprint;
    };
    std::optional<OutsideChange> readOutsideChange(const Workspace& opened);
    // The store took the outside change over: its bytes are the ones the store last saw.
    void tookOver(const DocumentFingerprint& fingerprint);

private:
    // Whether `bytes` are those the store last wrote or took over.
    bool ownWrite(std::string_view bytes, const Workspace& opened);
    void checkFolder();

    std::string folderPath_;
    const StoreObservers& observers_;
    std::optional<std::string> lastError_;
    WorkspaceEncoder encoder_;  // keeps the pieces of the last document for the next
    // The bytes of "workspace.json" that the store last wrote or took over, known by their
    // fingerprint. The document read at opening is known by its size alone until an outside
    // write of the same size asks (ownWrite()), so that opening hashes nothing.
    std::optional<DocumentFingerprint> lastWrittenData_;
    std::optional<std::uint64_t> openedSize_;
    std::optional<Files::ModificationIdentity> watchedModification_;
    bool unreadable_ = false;
    std::string unreadableProblem_;             // why, while unreadable_
    std::optional<std::string> folderProblem_;  // the folder could not be created
    // The document on disk that did not decode while the store ran: moved aside before a write.
    std::optional<Files::ModificationIdentity> undecodableOnDisk_;
    std::string undecodableProblem_;  // why it did not decode, naming the file
};

} // namespace dovremark
