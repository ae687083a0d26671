#pragma once
// Bringing sample content of an older generation up to the current sample workspace: the reset
// that runs once per user (the preference "starterVersion"), and the migration of the legacy
// "Getting Started" collection. Each gives the change to make, or none when it is not due; the
// store takes the version "Before updating the sample" first, makes it without an undo step,
// drops the histories of the requests it removes, and saves at once.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Model/Models.h"

namespace dovremark {

class Preferences;

namespace SampleUpgrades {

constexpr std::string_view versionReason = "Before updating the sample";

struct Upgrade {
    std::function<void(Workspace&)> apply;  // the same change on any document
    std::vector<UUID> removedRequests;      // of the workspace it was computed on
};

// Due while the preference "starterVersion" is below 2: replaces every collection named like
// sample content and the "DummyJSON" environment (and a legacy "Local" one) by fresh sample
// content at the front, and makes the sample environment active. The preference is written
// before anything is given (a reset that could not record itself would run again on every
// start); none when it could not be written.
std::optional<Upgrade> reset(Preferences& preferences, const Workspace& workspace);
// Due whenever the legacy "Getting Started" sample collection is present: replaces it (and a
// legacy "Local" environment that holds only a token) by the current sample content.
std::optional<Upgrade> migration(const Workspace& workspace);

} // namespace SampleUpgrades
} // namespace dovremark
