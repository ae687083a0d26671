#pragma once
// Small helpers the benchmark programs share: medians, running a peer command, and reading the
// figures a peer prints as one line of JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dovremark::bench {

template <class Rep, class Period>
double milliseconds(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The figure at fraction q (0 to 1) of the sorted figures, by nearest rank: 0.5 the median of
// an odd count, 0.9 the 90th percentile.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// The spread of the figures around their median: "p25-p75" (the middle half), as text.
inline std::string spread(const std::vector<double>& v, const char* format = "%.2f") {
    if (v.empty()) return "-";
    char a[32], b[32];
    std::snprintf(a, sizeof a, format, quantile(v, 0.25));
    std::snprintf(b, sizeof b, format, quantile(v, 0.75));
    return std::string(a) + "-" + b;
}

// Figure by figure, a[i] / b[i]: the ratios of pairs measured in turns.
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    return out;
}

// One goal line: the ratios' median, their middle half and their range, and whether the goal
// was met, as the caller judged it from the same figures.
inline void printGoal(const std::string& what, const std::vector<double>& values, const std::string& goal, bool met) {
    std::printf("   GOAL %s: %.2fx (middle half %s, all %.2f-%.2f, %zu pairs) goal %s: %s\n", what.c_str(),
        median(values), spread(values).c_str(), quantile(values, 0), quantile(values, 1), values.size(), goal.c_str(),
        met ? "met" : "MISSED");
}

// Standard output of a shell command; empty when it could not run or did not exit with 0.
inline std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    if (pclose(pipe) != 0) output.clear();
    return output;
}

// The numbers of the array member `key` in a peer's one line of JSON ("key":[1.5,2,...]).
inline std::vector<double> numbersAfter(const std::string& json, const std::string& key) {
    std::vector<double> out;
    auto at = json.find("\"" + key + "\":[");
    if (at == std::string::npos) return out;
    const char* p = json.c_str() + at + key.size() + 4;
    while (*p && *p != ']') {
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (end == p) break;
        out.push_back(v);
        p = end;
        if (*p == ',') ++p;
    }
    return out;
}

} // namespace dovremark::bench
