/*
 * Keeps one list of filter registrations behind a mutex: RegisterFilter appends to it,
 * RegisteredFilters copies out the entries of one role and sorts them by merit, and
 * RegistrationAccepts tests a media type against a single entry.
 */
#include "filter_registry.h"

#include <algorithm>
#include <mutex>

namespace {

struct Registry {
  std::mutex lock;
  std::vector<FilterRegistration> filters;
};

Registry& TheRegistry() {
  // Created on first use and never deleted, so it stays usable while other static objects are
  // destroyed.
  static Registry* registry = new Registry();  // filled by static registrations in any order
  return *registry;
}

}  // namespace

void RegisterFilter(const FilterRegistration& registration) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  registry.filters.push_back(registration);
}

std::vector<FilterRegistration> RegisteredFilters(FilterRole role) {
  Registry& registry = TheRegistry();
  std::vector<FilterRegistration> found;
  {
    std::lock_guard guard(registry.lock);
    for (const FilterRegistration& registration : registry.filters)
      if (registration.role == role) found.push_back(registration);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const FilterRegistration& a, const FilterRegistration& b) { return a.merit > b.merit; });
  return found;
}

bool RegistrationAccepts(const FilterRegistration& registration, const AM_MEDIA_TYPE& type) {
  // A null GUID pointer matches anything, so an entry of {nullptr, nullptr} takes every type; a
  // registration with no input types takes none.
  for (UINT i = 0; i < registration.inputTypeCount; ++i) {
    const REGPINTYPES& pin = registration.inputTypes[i];
    if ((!pin.clsMajorType || *pin.clsMajorType == type.majortype) &&
        (!pin.clsMinorType || *pin.clsMinorType == type.subtype))
      return true;
  }
  return false;
}
