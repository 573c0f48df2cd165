#pragma once

// Judges a rendered sine, for tests and benchmarks of rate conversion: the
// least-squares fit of a sine of a known frequency to one channel of
// interleaved frames gives its amplitude, and what the fit leaves over is
// noise and distortion (SINAD).

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <vector>

namespace svtest {

struct TSineFit {
    double Amp = 0;      // of the fitted sine
    double Residual = 0; // RMS of what is left
    double SinadDb() const { return 20 * std::log10(Amp / std::sqrt(2.0) / Residual); }
};

// Frames [From, From + Len) of channel Chan of X (Chans channels at Rate).
inline TSineFit FitSine(const std::vector<float>& X, int Chans, int Chan, long From, long Len, double Freq,
                        double Rate)
{
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    const double w = 2 * M_PI * Freq / Rate;
    for (long i = 0; i < Len; ++i) {
        const double c = std::cos(w * double(From + i)), s = std::sin(w * double(From + i));
        const double v = X[size_t((From + i) * Chans + Chan)];
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += v * c;
        xs += v * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    TSineFit r;
    r.Amp = std::hypot(a, b);
    double e = 0;
    for (long i = 0; i < Len; ++i) {
        const double t = w * double(From + i);
        const double v = X[size_t((From + i) * Chans + Chan)] - (a * std::cos(t) + b * std::sin(t));
        e += v * v;
    }
    r.Residual = std::sqrt(e / double(Len));
    return r;
}

inline double Db(double Ratio)
{
    return 20 * std::log10(Ratio);
}

// The amplitude of Freq in Len frames of channel Chan of interleaved X from
// frame From.
inline double Goertzel(const std::vector<float>& X, int Chans, int Chan, qint64 From, qint64 Len, double Freq,
                       double Rate)
{
    const double w = 2 * M_PI * Freq / Rate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (qint64 i = 0; i < Len; ++i) {
        const double s = X[size_t((From + i) * Chans + Chan)] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(Len);
}

} // namespace svtest
