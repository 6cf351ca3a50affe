// A media type that owns its format block.
#pragma once

#include <platform/dshow/media_types.h>

// Owns one media type and its format block.
class MediaType {
 public:
  MediaType();
  explicit MediaType(const AM_MEDIA_TYPE& type);
  // A video type with a FORMAT_VideoInfo block that is a copy of `format`.
  MediaType(const GUID& majortype, const GUID& subtype, const VIDEOINFOHEADER& format);
  MediaType(const MediaType& other);
  MediaType& operator=(const MediaType& other);
  ~MediaType();

  AM_MEDIA_TYPE& get() { return type_; }
  const AM_MEDIA_TYPE& get() const { return type_; }
  // The VIDEOINFOHEADER when the format block is FORMAT_VideoInfo and big
  // enough for one, else null.
  const VIDEOINFOHEADER* VideoInfo() const;
  // True when every non-null GUID of `partial` equals ours.
  bool Matches(const AM_MEDIA_TYPE& partial) const;
  void Clear();

 private:
  AM_MEDIA_TYPE type_;
};

// The VIDEOINFOHEADER of a type, or null (see MediaType::VideoInfo).
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type);
