// libFuzzer target for the settings reader: any bytes must parse without a
// crash, and what the program writes must read back to the same content.
#include "MemIniFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    MemIniFile ini = MemIniFile::FromBytes(input);

    // Reads never fail, whatever the file holds.
    ini.ReadString(QStringLiteral("program1"), QStringLiteral("name"), QStringLiteral("KBS1"));
    ini.ReadInteger(QStringLiteral("general"), QStringLiteral("RecMode"), 1);

    // Written text is a fixed point of reading.
    const QByteArray written = ini.ToBytes();
    if (MemIniFile::FromBytes(written).ToBytes() != written)
        abort();

    // A value taken from the input stays one value: it adds no line, key or section.
    const QString value = QString::fromLocal8Bit(input);
    MemIniFile one;
    one.WriteString(QStringLiteral("program1"), QStringLiteral("name"), value);
    const MemIniFile reread = MemIniFile::FromBytes(one.ToBytes());
    if (reread.SectionNames().size() != 1 || one.ToBytes().count('\n') != 3)
        abort();
    return 0;
}
