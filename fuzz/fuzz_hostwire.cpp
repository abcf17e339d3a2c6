// Outside bytes the host reads: the plug-in's messages, window message envelopes and scenario
// files. Properties:
// 1. A plug-in message is a command exactly when its count matches, and then its text is the
//    bytes after the 10-byte head.
// 2. A window envelope read completely packs back to the same bytes.
// 3. A scenario is either good with only well-formed steps, or refused with "file:line: " and
//    no steps at all.
#include "lchostwire.h"
#include "lcscenario.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool property)
{
    if (!property)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    const lchostwire::PluginMessage message = lchostwire::readPluginMessage(bytes);
    if (message.kind == lchostwire::PluginMessage::Kind::Command) {
        check(size >= 10 && message.text == bytes.substr(10));
        check(size_t(uint8_t(bytes[8]) | (uint8_t(bytes[9]) << 8)) == size - 10);
    } else {
        check(!message.problem.empty());
    }

    bool complete = false;
    if (const auto window = lchostwire::readWindowEnvelope(bytes, &complete)) {
        if (complete)
            check(lchostwire::windowEnvelope(*window) == bytes);
    }

    const LcScenario scenario
        = LcScenario::parse(QStringLiteral("f.scn"),
                            QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (scenario.isValid()) {
        for (const LcScenarioStep &step : scenario.steps)
            check(step.line >= 1);
    } else {
        check(scenario.steps.empty());
        check(scenario.error.startsWith(QStringLiteral("f.scn:")));
    }
    return 0;
}
