#pragma once
// The sample content of a new workspace folder: one collection of requests against the public
// DummyJSON demo API, in six folders, and an active environment with the demo service's
// published test account. Every call makes new ids; everything else is fixed.
#include <set>
#include <string>
#include <string_view>

#include "Model/Models.h"

namespace dovremark::SampleWorkspace {

constexpr std::string_view host = "dummyjson.com";
constexpr std::string_view collectionName = "DummyJSON";
constexpr std::string_view environmentName = "DummyJSON";
// The demo service's published test account (sample data, not a secret of this system).
constexpr std::string_view username = "emilys";
constexpr std::string_view password = "emilyspass";

Workspace workspace();
APICollection collection();
APIEnvironment environment();
// The names of collections that are sample content, of this and of earlier generations.
const std::set<std::string>& names();

} // namespace dovremark::SampleWorkspace
