// Readable values in GoogleTest failure messages (library lectern_testprinters): gtest finds a
// PrintTo beside the type it prints. The JSON value printer is in jsonvalueprinter.h.
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

struct DataSnapshot;

// "text", as UTF-8.
void PrintTo(const QString &text, std::ostream *os);
// {"a", "b"}
void PrintTo(const QStringList &list, std::ostream *os);
// {uid 7, imid 8, ...}: every field.
void PrintTo(const DataSnapshot &snapshot, std::ostream *os);
