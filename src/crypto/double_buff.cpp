#include "crypto/double_buff.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

int SizeOf(std::span<char> buffer) {
    if (buffer.size() > static_cast<std::size_t>(INT_MAX))
        throw std::runtime_error("CDoubleBuff: buffer of " + std::to_string(buffer.size()) +
                                 " bytes is too large!");
    return static_cast<int>(buffer.size());
}

}  // namespace

CDoubleBuff::CDoubleBuff(std::ifstream& input, std::span<char> buffer, int iDataLen)
    : m_rInput(input),
      m_iSize(SizeOf(buffer)),
      m_iHalfSize(m_iSize / 2),
      m_iDataLen(iDataLen),
      m_pBuffer(buffer.data()) {
    if (m_iSize % 2 != 0)
        throw std::runtime_error("CDoubleBuff: m_iSize should be Even Number!");
    if (!m_rInput.is_open() || m_rInput.bad())
        throw std::runtime_error("CDoubleBuff: Referenced File not Opened or in Bad State!");
    if (m_iDataLen < 1 || m_iDataLen > m_iHalfSize)
        throw std::runtime_error("CDoubleBuff: Illegal Construction Data!");
    m_iEnd = ReadHalf(0);
}

int CDoubleBuff::ReadHalf(int offset) {
    // A stream that already failed is not read again; its count stays 0.
    if (m_rInput.fail())
        return 0;
    m_rInput.read(m_pBuffer + offset, m_iHalfSize);
    return static_cast<int>(m_rInput.gcount());
}

int CDoubleBuff::Finish(std::span<char> out) {
    const int rest = m_iEnd - m_iPos;
    std::memcpy(out.data(), m_pBuffer + m_iPos, static_cast<std::size_t>(rest));
    m_iPos = m_iEnd;
    m_bAtEnd = true;
    return rest;
}

int CDoubleBuff::GetData(std::span<char> out, int iDataLen) {
    const int n = iDataLen == -1 ? m_iDataLen : iDataLen;
    if (n < 1 || n > m_iHalfSize)
        throw std::runtime_error("CDoubleBuff::GetData(): Illegal iDataLen!");
    if (out.size() < static_cast<std::size_t>(n))
        throw std::runtime_error("CDoubleBuff::GetData(): output area of " +
                                 std::to_string(out.size()) + " bytes for a record of " +
                                 std::to_string(n) + "!");
    if (m_bAtEnd)
        return 0;

    const int t = m_iPos + n;
    if (t < m_iEnd) {
        std::memcpy(out.data(), m_pBuffer + m_iPos, static_cast<std::size_t>(n));
        m_iPos = t;
        return n;
    }
    // A short read leaves the end-of-file flag (or, after an input error, the
    // fail flag) set: everything left is between m_iPos and m_iEnd.
    if (m_rInput.eof() || m_rInput.fail())
        return Finish(out);

    if (!m_bSecondHalf) {
        // The data lies in the first half: append the next piece behind it.
        m_iEnd += ReadHalf(m_iEnd);
        if (t > m_iEnd)
            return Finish(out);
        std::memcpy(out.data(), m_pBuffer + m_iPos, static_cast<std::size_t>(n));
        m_iPos = t;
        m_bSecondHalf = true;
        return n;
    }

    // The data runs to the end of the buffer: refill the first half and wrap.
    const int g = ReadHalf(0);
    m_iEnd = g;
    const int q = t % m_iSize;
    const int f = m_iSize - m_iPos;
    std::memcpy(out.data(), m_pBuffer + m_iPos, static_cast<std::size_t>(f));
    if (q > g) {
        std::memcpy(out.data() + f, m_pBuffer, static_cast<std::size_t>(g));
        m_iPos = m_iEnd;
        m_bAtEnd = true;
        return f + g;
    }
    std::memcpy(out.data() + f, m_pBuffer, static_cast<std::size_t>(n - f));
    m_iPos = q;
    m_bSecondHalf = false;
    return n;
}
