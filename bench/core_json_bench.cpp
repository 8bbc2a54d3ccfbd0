// json_parse and json_to_string on a 4 KiB settings-like document and a 700-byte
// exchange-like message, against RapidJSON's DOM and nlohmann::json on the same
// texts. Ends with "ratio NAME: X.XX" lines (ours over peer; higher is better).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.hpp"

namespace {

// A settings file as the application writes it: nested panels, names, flags,
// colours, integers and a few floats, about 4 KiB.
std::string settings_doc() {
  // The text is joined by hand and not by any of the three libraries, so every parser gets
  // identical bytes.
  std::string s = R"({"version":3,"theme":"dark","font_size":13.5,"ui_scale":1.25,"autosave":true,"recent":[)";
  for (int i = 0; i < 8; ++i) {
    // The comma goes before each element but the first, since JSON allows none after the last.
    if (i) s += ',';
    s += "\"/home/user/recordings/binance/BTCUSDT/2024031" + std::to_string(i) + "\"";
  }
  s += R"(],"panels":[)";
  for (int p = 0; p < 10; ++p) {
    if (p) s += ',';
    s += R"({"kind":"chart","id":)" + std::to_string(1000 + p) +
         R"(,"title":"BTC-USD \u00b7 1m","feeds":[{"instrument":7,"venue":"coinbase","symbol":"BTC-USD"},)"
         R"({"instrument":9,"venue":"kraken","symbol":"XBT/USD"}],"visible":true,"rect":[12,48,1280.5,720.25],)"
         R"("columns":{"order":[0,1,2,3,18,4,19],"visible":138109},"colors":{"bid":"#1f77b4","ask":"#d62728"},)"
         R"("zoom":0.75,"offset":-12,"note":null})";
  }
  s +=
      R"(],"alerts":{"sound":false,"volume":0.6,"rules":[{"price":65000.5,"above":true},{"price":60000,"above":false}]}})";
  return s;
}

// A depth update as an exchange streams it: ids, times and price levels as texts.
std::string exchange_doc() {
  std::string s = R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1710054000123,"s":"BTCUSDT",)"
                  R"("U":41000000001,"u":41000000042,"b":[)";
  for (int i = 0; i < 12; ++i) {
    if (i) s += ',';
    // For i = 3 this appends ["67123.10","0.0160"]; the quotes make both values JSON strings, so
    // no number conversion is asked of a parser here.
    s += "[\"6712" + std::to_string(i) + ".10\",\"0.0" + std::to_string(13 + i) + "0\"]";
  }
  s += R"(],"a":[)";
  for (int i = 0; i < 12; ++i) {
    if (i) s += ',';
    s += "[\"6713" + std::to_string(i) + ".20\",\"1." + std::to_string(250 + i) + "000\"]";
  }
  s += R"(]}})";
  return s;
}

// Each text is built once, on the first call, and the returned reference stays valid until exit.
// Any value other than 0 selects the exchange message.
const std::string& doc(int which) {
  static const std::string settings = settings_doc();
  static const std::string exchange = exchange_doc();
  return which == 0 ? settings : exchange;
}

// Documents per second, kept per benchmark for the ratio lines.
std::map<std::string, double>& rates() {
  static std::map<std::string, double> r;
  return r;
}

// Runs fn once per iteration and keeps its own clock, because main needs the rates after the
// library has finished. Locals of fn are destroyed before the second clock read, so freeing the
// parsed tree or string is part of the measured time.
template <class Fn>
void timed(benchmark::State& state, const std::string& name, Fn&& fn) {
  double seconds = 0, n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    n += 1;
  }
  // Bytes are counted by the source text's size, also for the to_string rows, whatever length the
  // written output has.
  state.SetBytesProcessed(static_cast<int64_t>(n * static_cast<double>(doc(static_cast<int>(state.range(0))).size())));
  // The library may call a benchmark several times with growing iteration counts; assigning rather
  // than adding keeps only the last run. The key, such as "ours_parse_settings", must match the
  // names main puts together.
  rates()[name + (state.range(0) == 0 ? "_settings" : "_exchange")] = n / seconds;
}

void ours_parse(benchmark::State& state) {
  const std::string& text = doc(static_cast<int>(state.range(0)));
  timed(state, "ours_parse", [&] {
    auto v = qx::core::json_parse(text);
    benchmark::DoNotOptimize(v);
  });
}

void rapidjson_parse(benchmark::State& state) {
  const std::string& text = doc(static_cast<int>(state.range(0)));
  timed(state, "rapidjson_parse", [&] {
    // A new Document per iteration makes RapidJSON pay for its allocator's setup and teardown each
    // time, instead of reusing memory from the previous parse.
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(d);
  });
}

void nlohmann_parse(benchmark::State& state) {
  const std::string& text = doc(static_cast<int>(state.range(0)));
  timed(state, "nlohmann_parse", [&] {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  });
}

void ours_to_string(benchmark::State& state) {
  // Parsed once, ahead of the timed loop, so only the writing is measured.
  const auto v = *qx::core::json_parse(doc(static_cast<int>(state.range(0))));
  timed(state, "ours_to_string", [&] {
    std::string s = qx::core::json_to_string(v);
    benchmark::DoNotOptimize(s);
  });
}

void rapidjson_to_string(benchmark::State& state) {
  const std::string& text = doc(static_cast<int>(state.range(0)));
  rapidjson::Document d;
  d.Parse(text.data(), text.size());
  timed(state, "rapidjson_to_string", [&] {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    // The copy out of the buffer is timed on purpose of equal results: all three writers end with
    // a std::string that owns its text.
    std::string s(buf.GetString(), buf.GetSize());
    benchmark::DoNotOptimize(s);
  });
}

void nlohmann_to_string(benchmark::State& state) {
  const auto j = nlohmann::json::parse(doc(static_cast<int>(state.range(0))));
  timed(state, "nlohmann_to_string", [&] {
    // Without arguments dump() writes compact JSON, with no indentation, as RapidJSON's plain
    // Writer does.
    std::string s = j.dump();
    benchmark::DoNotOptimize(s);
  });
}

// Arg(0) is the settings document and Arg(1) the exchange message, as doc() and the key suffix in
// timed() read them.
BENCHMARK(ours_parse)->Arg(0)->Arg(1)->MinTime(0.5);
BENCHMARK(rapidjson_parse)->Arg(0)->Arg(1)->MinTime(0.5);
BENCHMARK(nlohmann_parse)->Arg(0)->Arg(1)->MinTime(0.5);
BENCHMARK(ours_to_string)->Arg(0)->Arg(1)->MinTime(0.5);
BENCHMARK(rapidjson_to_string)->Arg(0)->Arg(1)->MinTime(0.5);
BENCHMARK(nlohmann_to_string)->Arg(0)->Arg(1)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("settings document %zu bytes, exchange message %zu bytes\n", doc(0).size(), doc(1).size());
  for (const char* op : {"parse", "to_string"}) {
    for (const char* d : {"settings", "exchange"}) {
      for (const char* peer : {"rapidjson", "nlohmann"}) {
        auto& r = rates();
        const std::string ours = std::string("ours_") + op + "_" + d;
        const std::string theirs = std::string(peer) + "_" + op + "_" + d;
        // A row left out by a command-line filter has no entry, so operator[] inserts 0 and its
        // ratio is skipped, which also avoids dividing by zero. With 300 documents per second
        // against 200, the line shows 1.50.
        if (r[ours] > 0 && r[theirs] > 0)
          std::printf("ratio json_%s_%s_vs_%s: %.2f\n", op, d, peer, r[ours] / r[theirs]);
      }
    }
  }
  return 0;
}
