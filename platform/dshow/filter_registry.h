// The registered filters, as the graph builder looks them up.
#pragma once

#include <platform/dshow.h>

#include <vector>

// Filters of one role, highest merit first, equal merits in order of
// registration.
std::vector<FilterRegistration> RegisteredFilters(FilterRole role);

// Whether a registered filter's input takes a type.
bool RegistrationAccepts(const FilterRegistration& registration, const AM_MEDIA_TYPE& type);
