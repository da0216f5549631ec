#pragma once
// CDoubleBuff hands an input stream out in records of a fixed length. It reads
// the stream in half-buffer pieces into the caller's buffer, used as a ring of
// two halves, so no record is ever copied more than once and nothing is
// allocated. It owns neither the stream nor the buffer.
#include <cstdint>
#include <fstream>
#include <span>

class CDoubleBuff {
public:
    // buffer: the caller's buffer; its size (m_iSize) must be even. iDataLen:
    // the default record length, 1 to half the buffer. Reads the first half
    // at once. The stream must be open and not bad.
    CDoubleBuff(std::ifstream& input, std::span<char> buffer, int iDataLen);
    CDoubleBuff(const CDoubleBuff&) = delete;
    CDoubleBuff& operator=(const CDoubleBuff&) = delete;

    // Copies the next record of iDataLen bytes (-1: the default length) into
    // out and returns its length: iDataLen while that many bytes remain, then
    // what is left once (possibly 0), then 0 for ever.
    int GetData(std::span<char> out, int iDataLen = -1);

private:
    // Reads up to m_iHalfSize bytes into the buffer at offset; returns the count.
    int ReadHalf(int offset);
    // Hands out what is left before m_iEnd and marks the end.
    int Finish(std::span<char> out);

    std::ifstream& m_rInput;
    int m_iSize;
    int m_iHalfSize;
    int m_iDataLen;
    int m_iPos = 0;
    int m_iEnd = 0;
    bool m_bSecondHalf = false;
    char* m_pBuffer;
    bool m_bAtEnd = false;
};
