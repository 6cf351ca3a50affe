// An enumerator over copies of media types; every type it hands out is a new
// CreateMediaType copy for the caller to delete.
#pragma once

#include "snapshot_enumerator.h"

#include <platform/dshow_base.h>

struct MediaTypeEntries {
  using Stored = MediaType;
  using Out = AM_MEDIA_TYPE*;
  static AM_MEDIA_TYPE* HandOut(const MediaType& type) { return CreateMediaType(&type.get()); }
};

using MediaTypeEnumerator = SnapshotEnumerator<IEnumMediaTypes, MediaTypeEntries>;
