// A search hit's place (the lines around it widened until their text occurs once in the file) in
// the shapes where the widening goes deepest: a hit inside a run of 2,000 like indented lines at
// the end of a file of another indented line (every search of the file stops at each space, and
// the run must be left on both sides before the text occurs once), and a hit in the middle of a
// file of one line repeated (it never occurs once; the widening stops at its cap). Each at 100 KB
// and at 1 MB; the repetitions of all rows run interleaved in a shuffled order, so that load on the
// machine falls on every row alike. Printed: the median per row and the ratio of the 1 MB median to
// the 100 KB one (linear work gives about 10). Target: 1 MB in 20 ms or less (a search takes the
// place of each of its 20 hits).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "turn/session/session.h"

namespace {

struct Shape {
  const char* name;
  const char* line;  // the file's line
  const char* run;   // the run at its end ("": none)
};

struct Row {
  const Shape* shape;
  std::string text;
  int64_t line;  // the hit's
  std::vector<double> ms;
};

Row Make(const Shape& shape, size_t bytes) {
  const std::string line = shape.line;
  const std::string run = shape.run;
  std::string text;
  const size_t run_bytes = run.empty() ? 0 : 2000 * run.size();
  while (text.size() + run_bytes < bytes) text += line;
  const int64_t lines = static_cast<int64_t>(text.size() / line.size());
  for (size_t i = 0; !run.empty() && i < 2000; ++i) text += run;
  return Row{&shape, std::move(text), run.empty() ? lines / 2 : lines + 1000, {}};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  static const std::vector<Shape> shapes = {
      {"run of like indented lines", "        x = 1\n", "        x = 2\n"},
      {"one line repeated", "    x = 1\n", ""},
  };
  std::vector<Row> rows;
  for (const Shape& shape : shapes) {
    for (size_t bytes : {size_t{100} << 10, size_t{1} << 20}) rows.push_back(Make(shape, bytes));
  }
  std::vector<size_t> order;
  for (int r = 0; r < reps; ++r) {
    for (size_t k = 0; k < rows.size(); ++k) order.push_back(k);
  }
  std::mt19937 rng(42);
  std::shuffle(order.begin(), order.end(), rng);
  size_t sink = 0;
  for (size_t k : order) {
    Row& row = rows[k];
    session::SearchHit hit{.Path = "/w/a.py", .Line = row.line, .Character = 8, .Len = 1};
    const auto t0 = std::chrono::steady_clock::now();
    session::TakePlace(hit, row.text);
    const auto t1 = std::chrono::steady_clock::now();
    sink += hit.Place.size();
    row.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  fmt::print("{:<28} {:>12} {:>12} {:>8}\n", "shape", "100KB ms", "1MB ms", "ratio");
  for (size_t k = 0; k + 1 < rows.size(); k += 2) {
    const double a = Median(rows[k].ms);
    const double b = Median(rows[k + 1].ms);
    fmt::print("{:<28} {:>12.3f} {:>12.3f} {:>8.2f}\n", rows[k].shape->name, a, b, b / a);
  }
  fmt::print("({} repetitions per row, interleaved; checksum {})\n", reps, sink);
  return 0;
}
