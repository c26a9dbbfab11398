/*
 * Parses a multipart/form-data body from a file on disk, reading it in fixed-size chunks.
 * `multipart_boundary` extracts the boundary from the Content-Type header. `split_multipart` then
 * skips the preamble, reads each part's header block, and streams the part's content either to the
 * output file or into a capped text value. Only the first part named `file_field` goes to the
 * file. Any error stops the scan and is reported in the form's error text.
 */
#include "multipart.h"

#include <fstream>
#include <vector>

#include "util.h"

namespace mirevo::service {

std::string multipart_boundary(const std::string& content_type) {
  const std::string lower = lower_ascii(content_type);
  // Matching uses a lowercased copy while the boundary is sliced from the original, keeping its
  // case. Example: `Multipart/Form-Data; boundary="Ab1"; x=1` yields Ab1.
  if (lower.rfind("multipart/form-data", 0) != 0) return {};
  const auto at = lower.find("boundary=");
  if (at == std::string::npos) return {};
  std::string boundary = content_type.substr(at + 9);
  if (const auto semi = boundary.find(';'); semi != std::string::npos) boundary.resize(semi);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  // An empty boundary, or one longer than 70 characters, is reported as no boundary.
  if (boundary.empty() || boundary.size() > 70) return {};
  return boundary;
}

namespace {

constexpr std::size_t kMaxFieldBytes = 64 * 1024;
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// Value of a parameter (name="...") inside a Content-Disposition header.
std::string disposition_param(const std::string& header, const std::string& name) {
  const std::string lower = lower_ascii(header);
  std::size_t at = 0;
  // A match counts only at the start or after a space or semicolon, so a search for name= skips
  // the one inside filename=.
  while ((at = lower.find(name + "=", at)) != std::string::npos) {
    if (at == 0 || lower[at - 1] == ' ' || lower[at - 1] == ';') break;
    ++at;
  }
  if (at == std::string::npos) return {};
  std::size_t start = at + name.size() + 1;
  // A quoted value runs to the next quote; an unquoted one runs to the next ';' or the end of the
  // header. A missing parameter gives the same empty string as an empty value.
  if (start < header.size() && header[start] == '"') {
    const auto end = header.find('"', start + 1);
    if (end == std::string::npos) return {};
    return header.substr(start + 1, end - start - 1);
  }
  const auto end = header.find(';', start);
  return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

MultipartForm split_multipart(const std::string& body_path, const std::string& boundary,
                              const std::string& file_field, const std::string& file_path) {
  MultipartForm form;
  std::ifstream in(body_path, std::ios::binary);
  if (!in) {
    form.error = "No se pudo leer el formulario recibido.";
    return form;
  }
  // Every delimiter, including the closing one, is CRLF, two dashes and the boundary; the two
  // bytes after it tell another part from the end.
  const std::string delimiter = "\r\n--" + boundary;
  // The first delimiter has no leading line break; prepending one lets one search serve all.
  std::string buffer = "\r\n";
  std::vector<char> chunk(256 * 1024);
  bool eof = false;
  auto fill = [&] {
    if (eof) return false;
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) {
      eof = true;
      return false;
    }
    buffer.append(chunk.data(), got);
    return true;
  };
  // Skip the preamble up to the first delimiter.
  std::size_t at;
  while ((at = buffer.find(delimiter)) == std::string::npos) {
    // Only the last delimiter-size bytes are kept, because a delimiter may be split across two
    // chunks.
    if (buffer.size() > delimiter.size()) buffer.erase(0, buffer.size() - delimiter.size());
    if (!fill()) {
      form.error = "El formulario multipart está incompleto.";
      return form;
    }
  }
  buffer.erase(0, at + delimiter.size());
  for (;;) {
    // Reads until two bytes are available after the delimiter: "--" ends the form, and CRLF starts
    // a header block.
    while (buffer.size() < 2 && fill()) {
    }
    if (buffer.rfind("--", 0) == 0) return form;  // closing delimiter
    if (buffer.rfind("\r\n", 0) != 0) {
      form.error = "El formulario multipart no es válido.";
      return form;
    }
    buffer.erase(0, 2);
    std::size_t header_end;
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // A header block over 16 KiB, or a body that ends inside one, makes the form invalid.
      if (buffer.size() > kMaxHeaderBytes || !fill()) {
        form.error = "El formulario multipart no es válido.";
        return form;
      }
    }
    const std::string headers = buffer.substr(0, header_end);
    buffer.erase(0, header_end + 4);
    std::string disposition;
    for (std::size_t pos = 0; pos < headers.size();) {
      auto end = headers.find("\r\n", pos);
      if (end == std::string::npos) end = headers.size();
      const std::string line = headers.substr(pos, end - pos);
      // Only Content-Disposition is used, and a repeated one replaces the earlier. The 20 skipped
      // bytes are the "content-disposition:" prefix.
      if (lower_ascii(line).rfind("content-disposition:", 0) == 0) disposition = line.substr(20);
      pos = end + 2;
    }
    const std::string name = disposition_param(disposition, "name");
    // A later part with the same name as the file field is read as an ordinary text field.
    const bool is_file = name == file_field && !form.has_file;
    std::ofstream out;
    if (is_file) {
      form.has_file = true;
      form.filename = disposition_param(disposition, "filename");
      out.open(file_path, std::ios::binary | std::ios::trunc);
      if (!out) {
        form.error = "No se pudo guardar el archivo recibido.";
        return form;
      }
    }
    std::string value;
    // Stream the part's content until the next delimiter, keeping a tail that could be its start.
    for (;;) {
      const auto next = buffer.find(delimiter);
      // Example: with no delimiter in a 300-byte buffer and a 20-byte delimiter, 280 bytes are
      // consumed and 20 are held back in case they start the delimiter.
      const std::size_t safe =
          next != std::string::npos
              ? next
              : (buffer.size() > delimiter.size() ? buffer.size() - delimiter.size() : 0);
      if (is_file) {
        out.write(buffer.data(), static_cast<std::streamsize>(safe));
        form.file_bytes += safe;
      } else if (value.size() + safe <= kMaxFieldBytes) {
        value.append(buffer, 0, safe);
      } else {
        form.error = "Un campo del formulario es demasiado largo.";
        return form;
      }
      buffer.erase(0, safe);
      if (next != std::string::npos) {
        buffer.erase(0, delimiter.size());
        break;
      }
      // End of file before the next delimiter makes the form incomplete, even if part of the file
      // was already written.
      if (!fill()) {
        form.error = "El formulario multipart está incompleto.";
        return form;
      }
    }
    if (is_file) {
      out.close();
      // Checking after close also catches write errors raised by the final flush.
      if (!out) {
        form.error = "No se pudo guardar el archivo recibido.";
        return form;
      }
    } else if (!name.empty() && !form.fields.contains(name)) {
      form.fields[name] = value;
    }
  }
}

}  // namespace mirevo::service
