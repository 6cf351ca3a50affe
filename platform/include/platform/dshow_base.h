// Base classes for filter authors. They own the state machine, connection,
// flushing, sample pools and threading, so that a filter only says which
// types it takes and what it does with a sample:
//   SourceFilter + SourceStream  a source; each stream pushes samples from
//                                its own thread, seeking restarts it
//   TransformFilter              one input, one output with its own pool;
//                                runs on the upstream thread
//   InPlaceTransformFilter       passes each sample on after looking at it
//   RendererFilter               presents each sample at its time on the
//                                graph clock, scaled by the segment's rate
// Streaming paths never take a filter's lock, so a state change may wait for
// a streaming thread without a deadlock.
#pragma once

#include <platform/dshow.h>
#include <platform/dshow/base/base_filter.h>
#include <platform/dshow/base/media_type.h>
#include <platform/dshow/base/memory_pool.h>
#include <platform/dshow/base/pins.h>
#include <platform/dshow/base/renderer_filter.h>
#include <platform/dshow/base/sample_pool.h>
#include <platform/dshow/base/source_filter.h>
#include <platform/dshow/base/system_clock.h>
#include <platform/dshow/base/transform_filters.h>
#include <platform/dshow/base/with_interfaces.h>
