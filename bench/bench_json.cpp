// Parses a corpus of realistic incoming host commands with our reader, QJsonDocument and
// RapidJSON, side by side. "per_command" is the time for one command. Run as
//   bench_json --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true
//              --benchmark_report_aggregates_only=true
// and read the "_min" rows: on a shared machine the fastest repetition is the fairest.
#include "format/jsonmemory.h"
#include "format/jsonparser.h"
#include "format/jsonreader.h"

#include <QByteArray>
#include <QJsonDocument>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The shapes the host sends, 30 to 200 bytes, some with escapes and Chinese text.
const std::vector<std::string> &commands()
{
    static const std::vector<std::string> corpus = {
        R"({"cmd":"App.GameType","data":{"type":4}})",
        R"({"cmd":"session.classInfo","data":{"classId":88213,"title":"\u6570\u5b66 \u7b2c\u4e09\u8bfe"}})",
        R"({"cmd":"channel.videoViewChanged","data":{"visible":1}})",
        R"({"cmd":"app.requestVideo.response","data":{"maxViewerCount":30,"hasPriv":true}})",
        R"({"cmd":"component.info","data":{"videoSdkPath":"C:\\Program Files\\Lectern\\camlet\\sdk\\"}})",
        R"({"cmd":"user.SetCurrentUserInfo","data":{"uid":1002345,"imid":77001,"role":2,"level":5,"gender":1,"maxViewerCount":16}})",
        R"({"cmd":"video.setDeposit","data":{"deposit":300}})",
        R"({"cmd":"App.VideoPublishPriv.Response","data":{"priv":true}})",
        "{\"cmd\":\"App.CurrentCameraName\",\"data\":{\"camera\":\"USB \xe6\x91\x84\xe5\x83\x8f\xe5\xa4\xb4 "
        "(\xe5\x89\x8d\xe7\xbd\xae)\"}}",
        R"({"cmd":"App.VideoDrag","data":{"drag":false}})",
        R"({"cmd":"userInfo","data":{}})",
        R"({"cmd":"video.Voice","data":{"offOn":1}})",
        R"({"cmd":"App.SwitchStatus","data":{}})",
        R"({"cmd":"Game.SubscribeState","data":{"number":3,"subscribe":1}})",
        R"({"cmd":"App.teacherInfo","data":{"teacherUid":5,"name":"\u738b\u8001\u5e08","note":"line 1\nline 2\t\"ok\""}})",
        R"({"cmd":"user.SetCurrentUserInfo","data":{"uid":2019072309,"imid":4294967296,"role":1,"level":12,"gender":0,"maxViewerCount":200,"nick":"\u5c0f\u660e","vip":false}})",
        "{\"cmd\":\"App.teacherInfo\",\"data\":{\"teacherUid\":88001234,\"name\":"
        "\"\xe6\x9d\x8e\xe8\x80\x81\xe5\xb8\x88\","
        "\"subject\":\"\xe8\x8b\xb1\xe8\xaf\xad\xe5\x8f\xa3\xe8\xaf\xad\",\"avatar\":\"https:\\/\\/"
        "cdn.example.com\\/a\\/88001234.png\"}}",
        R"({"cmd":"Game.SubscribeState","data":{"number":17,"subscribe":0,"viewers":[1001,1002,1003,1004,1005,1006,1007,1008,1009,1010,1011,1012],"full":false}})",
        R"({"cmd":"component.info","data":{"videoSdkPath":"\/opt\/lectern\/camlet\/lib","version":"3.2.1","build":20190723,"features":["h264","aac","\u8f6c\u7801"]}})",
        "{\"cmd\":\"session.classInfo\",\"data\":{\"room\":\"\xe4\xb8\x89\xe5\xb9\xb4\xe7\xba\xa7"
        "\xe4\xba\x8c\xe7\x8f\xad\",\"students\":[1001,1002,1003,1004],\"live\":true,\"teacher\":null}}",
    };
    return corpus;
}

// Has to be called after the timing loop, when state.iterations() has its final value. One
// iteration parses the whole corpus, so items and bytes are the iterations times the corpus
// totals, and items per second means commands per second.
void setCounters(benchmark::State &state)
{
    size_t bytes = 0;
    for (const std::string &command : commands())
        bytes += command.size();
    const auto count = static_cast<double>(commands().size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * commands().size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // The rate flag multiplies the count by the iterations and divides by the elapsed time, giving
    // commands per second; the inversion turns that into seconds per command. A pass over the 20
    // commands that takes 10 us is shown as 0.5 us.
    state.counters["per_command"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_command"] = benchmark::Counter(static_cast<double>(bytes) / count);
}

// The value is created and destroyed inside the loop, so the time includes allocating and freeing
// the result. The same holds for the results of the other parsers, which keeps the comparison
// even.
void BM_Lectern_parseJsonText(benchmark::State &state)
{
    for (auto _ : state) {
        for (const std::string &command : commands()) {
            JsonValue value;
            if (!parseJsonText(command, value))
                state.SkipWithError("a command did not parse");
            // Makes the compiler treat the result as used, so that it cannot drop the parse.
            benchmark::DoNotOptimize(value);
        }
    }
    setCounters(state);
}

// The first two stages alone: the tree in an arena, as parseJsonText builds it, not converted.
void BM_Lectern_treeOnly(benchmark::State &state)
{
    for (auto _ : state) {
        for (const std::string &command : commands()) {
            // A new arena for each command, so its setup and release are timed along with the
            // parse, and no command profits from memory left by the one before.
            jsonreader::JsonArena arena;
            jsonreader::JsonNode *root = nullptr;
            // Any result other than ResultComplete fails the run, so a partly read document is not
            // timed as a success.
            if (jsonreader::parseJsonDocument(arena, command.data(), command.size(), &root, nullptr)
                != jsonreader::ResultComplete)
                state.SkipWithError("a command did not parse");
            benchmark::DoNotOptimize(root);
        }
    }
    setCounters(state);
}

void BM_QJsonDocument_fromJson(benchmark::State &state)
{
    for (auto _ : state) {
        for (const std::string &command : commands()) {
            QJsonParseError error;
            // fromRawData wraps the command's bytes without copying them, so no copy is added to
            // Qt's time. The corpus is static and outlives the wrapper.
            const QJsonDocument document = QJsonDocument::fromJson(
                QByteArray::fromRawData(command.data(), static_cast<qsizetype>(command.size())), &error);
            if (error.error != QJsonParseError::NoError)
                state.SkipWithError("a command did not parse");
            benchmark::DoNotOptimize(document);
        }
    }
    setCounters(state);
}

void BM_RapidJson_Parse(benchmark::State &state)
{
    for (auto _ : state) {
        for (const std::string &command : commands()) {
            rapidjson::Document document;
            // This form of Parse leaves its input untouched and copies the strings into the
            // document, which the shared corpus needs because each pass reads it again. Strings
            // stay UTF-8 here, so this run does less work than the UTF-16 one below.
            document.Parse(command.data(), command.size());
            if (document.HasParseError())
                state.SkipWithError("a command did not parse");
            benchmark::DoNotOptimize(document);
        }
    }
    setCounters(state);
}

// RapidJSON again, transcoding to UTF-16 strings as the other two do.
void BM_RapidJson_ParseToUtf16(benchmark::State &state)
{
    using Utf16Document = rapidjson::GenericDocument<rapidjson::UTF16<>>;
    for (auto _ : state) {
        for (const std::string &command : commands()) {
            Utf16Document document;
            // The second template argument names the encoding of the input; the document's own
            // type makes UTF-16 the encoding of the stored strings.
            document.Parse<rapidjson::kParseDefaultFlags, rapidjson::UTF8<>>(command.data(), command.size());
            if (document.HasParseError())
                state.SkipWithError("a command did not parse");
            benchmark::DoNotOptimize(document);
        }
    }
    setCounters(state);
}

// With repetitions, the fastest one is the least disturbed by the rest of the machine.
double fastest(const std::vector<double> &values)
{
    // min_element returns the end iterator for an empty vector, which must not be dereferenced,
    // hence the check.
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Adds a "min" row next to the library's usual aggregates when the benchmark is repeated. Each
// parser gets the same statistic, so their rows can be compared directly.
BENCHMARK(BM_Lectern_parseJsonText)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Lectern_treeOnly)->ComputeStatistics("min", fastest);
BENCHMARK(BM_QJsonDocument_fromJson)->ComputeStatistics("min", fastest);
BENCHMARK(BM_RapidJson_Parse)->ComputeStatistics("min", fastest);
BENCHMARK(BM_RapidJson_ParseToUtf16)->ComputeStatistics("min", fastest);

} // namespace

// The library's standard main is enough, as parsing JSON with Qt needs no application object or
// event loop.
BENCHMARK_MAIN();
