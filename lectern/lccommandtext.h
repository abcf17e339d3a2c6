// Builds one outgoing command text, {"cmd":"<name>","data":{"<key>":<integer>,...}}, with no
// white space. Names and keys are the plug-in's own constants and are written unescaped.
#ifndef LECTERN_LCCOMMANDTEXT_H
#define LECTERN_LCCOMMANDTEXT_H

#include <QString>

#include <cstdint>
#include <string>

class LcCommandText
{
public:
    explicit LcCommandText(const QString &name);

    // Appends "key":value to "data", the value in signed decimal.
    LcCommandText &addInt(const QString &key, int64_t value);
    // The finished text as 8-bit bytes; the builder can go on being used.
    std::string toText() const;

private:
    QString m_text;
    int32_t m_members = 0;
};

#endif // LECTERN_LCCOMMANDTEXT_H
