// Splits a multipart/form-data body that was streamed to a file, without loading it into memory:
// the one file part is copied to its own file, the other fields are kept as short texts.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace mirevo::service {

// The boundary of a multipart/form-data content type, or empty.
std::string multipart_boundary(const std::string& content_type);

struct MultipartForm {
  std::map<std::string, std::string> fields;
  bool has_file = false;
  std::string filename;
  std::uint64_t file_bytes = 0;
  std::string error;  // Spanish; empty when the body was well-formed
};

MultipartForm split_multipart(const std::string& body_path, const std::string& boundary,
                              const std::string& file_field, const std::string& file_path);

}  // namespace mirevo::service
