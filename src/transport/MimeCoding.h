#pragma once
#include <cstddef>
#include <string>

// Small coders the SMTP classes need. They stand in for the common
// services' Base64 buffer, GUID text and address splitting until those are
// available to this layer.
namespace bvEmailFramework {
namespace coding {

// Base64 with "=" fill. With lineBreaks: lines of 76 characters joined by
// CRLF, and a final CRLF when the length is a multiple of 57 bytes.
std::string Base64Encode(const void* data, size_t length, bool lineBreaks);
inline std::string Base64Encode(const std::string& s, bool lineBreaks) {
  return Base64Encode(s.data(), s.size(), lineBreaks);
}
// Decodes the alphabet's characters, skipping every other one.
std::string Base64Decode(const std::string& text);

// A fresh GUID as lower-case 8-4-4-4-12 hex text.
std::string NewGuidString();

// Splits "Name <address>" (or a bare address); returns the address.
std::string ExtractName(const std::string& text, std::string& name);

}  // namespace coding
}  // namespace bvEmailFramework
