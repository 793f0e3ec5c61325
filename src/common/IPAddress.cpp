/*
 * Parses dotted IPv4 text into four bytes and prints them forward or reversed. Each piece is read
 * by strtol and masked to its low eight bits, so '300' gives 44 and '-1' gives 255. The fourth
 * piece takes the rest of the text, so '1.2.3.4.5' ends in 4.
 */
#include "common/IPAddress.h"

#include <cstdlib>
#include <cstring>

#include "common/StrUtil.h"

void CIPAddress::Parse(const std::string& text) {
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    if (start == std::string::npos) {
      m_Bytes[i] = 0;
      continue;
    }
    size_t dot = i < 3 ? text.find('.', start) : std::string::npos;
    std::string piece =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    m_Bytes[i] = static_cast<unsigned char>(std::strtol(piece.c_str(), nullptr, 10) & 0xFF);
    start = dot == std::string::npos ? std::string::npos : dot + 1;
  }
}

std::string CIPAddress::ToString() const {
  return Format("%i.%i.%i.%i", m_Bytes[0], m_Bytes[1], m_Bytes[2], m_Bytes[3]);
}

std::string CIPAddress::ToReverseString() const {
  return Format("%i.%i.%i.%i", m_Bytes[3], m_Bytes[2], m_Bytes[1], m_Bytes[0]);
}

bool CIPAddress::operator==(const CIPAddress& other) const {
  return std::memcmp(m_Bytes, other.m_Bytes, 4) == 0;
}
