// Reading and writing "workspace.json": opening, atomic writes over the file last seen, telling
// the store's own writes from outside ones, and keeping a document that cannot be read safe.
#include "Store/WorkspaceDocument.h"

#include <cstring>

#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark {

namespace {

constexpr std::string_view savePrefix = "Couldn't save workspace: ";
// Temporary files of our atomic writes older than this were left by a process that was killed.
constexpr double staleTemporaryAge = 60.0;  // seconds

constexpr std::string_view keptAsItIs = " The file was kept as it is.";

// Why the document at `path` did not decode, and that it was kept.
std::string notAWorkspaceDocument(const std::string& path, const std::string& why) {
    return text::quotedName(path) + " is not a workspace document: " + why + std::string(keptAsItIs);
}

} // namespace

WorkspaceDocument::WorkspaceDocument(std::string folderPath, const StoreObservers& observers)
    : folderPath_(std::move(folderPath)), observers_(observers) {}

std::string WorkspaceDocument::filePath() const { return Files::join(folderPath_, "workspace.json"); }
std::string WorkspaceDocument::lockFilePath() const { return Files::join(folderPath_, ".workspace.lock"); }
bool WorkspaceDocument::fileExists() const { return Files::exists(filePath()); }

Workspace WorkspaceDocument::open() {
    const std::string historyFolder = Files::join(folderPath_, "history");
    try {
        Files::createDirectories(historyFolder);
    } catch (const std::exception&) {
        // History writes fail later in their turn; the workspace can still be read.
    }
    checkFolder();
    for (const auto& folder : {folderPath_, historyFolder, Files::join(folderPath_, "versions")})
        Files::removeStaleTemporaries(folder, staleTemporaryAge);

    Workspace workspace;
    const std::string path = filePath();
    bool unreadable = false;
    try {
        if (auto contents = Files::readPadded(path)) {
            try {
                const std::size_t size = contents->bytes.size;
                StoreJSON::Document document(contents->bytes.view(), Files::readPadding);
                // The parsed form holds everything decoding reads: the bytes go first.
                contents->bytes.storage.reset();
                workspace = decodeWorkspace(document.root());
                openedSize_ = size;
                watchedModification_ = contents->identity;
            } catch (const Error& e) {
                unreadable = true;
                unreadableProblem_ = notAWorkspaceDocument(path, e.description());
            } catch (const std::exception& e) {
                unreadable = true;
                unreadableProblem_ = notAWorkspaceDocument(path, e.what());
            }
        }
    } catch (const FileError& e) {
        unreadable = true;  // it exists (a folder in the way, no access, an I/O error)
        unreadableProblem_ =
            text::quotedName(path) + " could not be read: " + std::strerror(e.code()) + "." + std::string(keptAsItIs);
    }
    // The parser's buffers have grown to the whole document; a session reads nothing that
    // large again unless the document changes on disk.
    StoreJSON::releaseThreadBuffers();
    if (unreadable) {
        workspace = Workspace{};
        unreadable_ = true;
    }
    return workspace;
}

void WorkspaceDocument::checkFolder() {
    std::optional<std::string> problem;
    if (!Files::isDirectory(folderPath_)) {
        try {
            Files::createDirectories(Files::join(folderPath_, "history"));
        } catch (const FileError& e) {
            problem = text::quotedName("the workspace folder ", folderPath_) + " could not be created: " +
                std::strerror(e.code()) + ".";
        }
    }
    folderProblem_ = std::move(problem);
}

std::optional<std::string> WorkspaceDocument::readProblem() const {
    if (folderProblem_) return folderProblem_;
    if (unreadable_) return unreadableProblem_;
    return std::nullopt;
}

bool WorkspaceDocument::saveFailed(const std::string& reason) {
    observers_.assign(StoreProperty::lastError, lastError_, std::optional<std::string>(std::string(savePrefix) + reason));
    return false;
}

bool WorkspaceDocument::lockFailed(int code) {
    return saveFailed(text::quotedName("the lock file ", lockFilePath()) + " could not be taken: " + std::strerror(code) + ".");
}

bool WorkspaceDocument::replacedTooOften() {
    return saveFailed(text::quotedName(filePath()) + " kept being replaced by another program while it was saved.");
}

bool WorkspaceDocument::refusesEdits() {
    if (!undecodableOnDisk_ || Files::identity(filePath()) != undecodableOnDisk_) return false;
    observers_.assign(StoreProperty::lastError, lastError_,
        std::optional<std::string>("Couldn't read workspace: " + undecodableProblem_));
    return true;
}

WorkspaceDocument::WriteResult WorkspaceDocument::write(const Workspace& workspace) {
    const std::string path = filePath();
    auto failed = [this](const std::string& reason) {
        saveFailed(reason);
        return WriteResult::failed;
    };
    if (unreadable_) {
        if (Files::exists(path))
            return failed(text::quotedName("the existing file ", path) +
                          " could not be read, so it was kept as it is and not replaced.");
        unreadable_ = false;  // the unread document has gone: nothing can be lost now
    }
    EncodedDocument document;
    try {
        document = encoder_.encode(workspace);
    } catch (const Error& e) {
        return failed(e.description());
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    // A document that did not decode is kept beside the new one, never written over.
    if (undecodableOnDisk_) {
        if (Files::identity(path) == undecodableOnDisk_) {
            try {
                Files::moveAside(path);
            } catch (const Error& e) {
                return failed(e.description());
            }
            observers_.assign(StoreProperty::watchedModification, watchedModification_,
                std::optional<Files::ModificationIdentity>());
        }
        undecodableOnDisk_.reset();
    }
    std::optional<Files::ModificationIdentity> written;
    try {
        // The rename goes ahead only over the file this store last saw.
        const auto parts = document.parts();
        written = Files::writeAtomicallyIf(path, parts, [&] { return Files::identity(path) == watchedModification_; });
    } catch (const Error& e) {
        return failed(e.description());
    }
    if (!written) return WriteResult::replaced;
    openedSize_.reset();
    observers_.assign(StoreProperty::lastWrittenData, lastWrittenData_,
        std::optional<DocumentFingerprint>(DocumentFingerprint::of(document)));
    observers_.assign(StoreProperty::watchedModification, watchedModification_,
        std::optional<Files::ModificationIdentity>(*written));
    return WriteResult::written;
}

std::string WorkspaceDocument::encode(const Workspace& workspace) { return encoder_.encode(workspace).flattened(); }

bool WorkspaceDocument::ownWrite(std::string_view bytes, const Workspace& opened) {
    if (!lastWrittenData_ && openedSize_ && bytes.size() == *openedSize_) {
        // The document read at opening, unchanged since unless by changes not saved yet. Its
        // bytes are those the writer gives for what was read, unless another writer laid it
        // out otherwise (then of another size, almost always, and the outside write is taken
        // over as a change, which changes nothing).
        try {
            EncodedDocument document = encoder_.encode(opened);
            if (document.size() == *openedSize_) lastWrittenData_ = DocumentFingerprint::of(document);
        } catch (const std::exception&) {
        }
        openedSize_.reset();
    }
    return lastWrittenData_ && lastWrittenData_->matches(bytes);
}

void WorkspaceDocument::recheck() {
    if (folderProblem_) checkFolder();
    // An unread document that has gone can no longer be lost: the store works on its own again.
    if (unreadable_ && !Files::exists(filePath())) unreadable_ = false;
}

std::optional<WorkspaceDocument::OutsideChange> WorkspaceDocument::readOutsideChange(const Workspace& opened) {
    const std::string path = filePath();
    auto current = Files::identity(path);
    if (current == watchedModification_) return std::nullopt;
    observers_.assign(StoreProperty::watchedModification, watchedModification_, current);
    std::optional<Files::Contents> contents;
    try {
        contents = Files::read(path);
    } catch (const std::exception&) {
    }
    if (!contents) return std::nullopt;
    // The identity of the bytes actually read, from the same descriptor.
    observers_.assign(StoreProperty::watchedModification, watchedModification_,
        std::optional<Files::ModificationIdentity>(contents->identity));
    if (ownWrite(contents->bytes, opened)) return std::nullopt;
    std::optional<Workspace> decoded;
    std::string problem;
    try {
        decoded = decodeWorkspaceDocument(contents->bytes, Files::paddingOf(contents->bytes));
    } catch (const Error& e) {
        problem = e.description();
    } catch (const std::exception& e) {
        problem = e.what();
    }
    if (!decoded) {
        undecodableOnDisk_ = contents->identity;
        undecodableProblem_ = notAWorkspaceDocument(path, problem);
        return std::nullopt;
    }
    return OutsideChange{std::move(*decoded), DocumentFingerprint::of(contents->bytes)};
}

void WorkspaceDocument::tookOver(const DocumentFingerprint& fingerprint) {
    openedSize_.reset();
    observers_.assign(StoreProperty::lastWrittenData, lastWrittenData_, std::optional<DocumentFingerprint>(fingerprint));
    unreadable_ = false;
    undecodableOnDisk_.reset();
}

} // namespace dovremark
