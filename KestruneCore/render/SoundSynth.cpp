#include "KestruneCore/render/SoundSynth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace kestrune::SoundSynth {

namespace {

using std::numbers::pi;

/// A sound being made: double-precision samples at one rate.
struct Canvas {
    double rate;
    std::vector<double> samples;

    double nyquistGuard() const { return 0.45 * rate; }
    std::size_t index(double seconds) const { return static_cast<std::size_t>(std::max(0.0, std::round(seconds * rate))); }
};

/// Repeatable white noise, uniform in −1…1 (xorshift32).
struct Noise {
    std::uint32_t state;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state >> 8) * (2.0 / 16777216.0) - 1.0;
    }
};

/// Trapezoidal state-variable filter: low-, band- and high-pass at once, stable while its frequency moves.
struct Filter {
    enum class Mode { low, band, high };
    double ic1 = 0, ic2 = 0;

    double step(double x, double cutoff, double q, Mode mode, const Canvas& c) {
        const double f = std::clamp(cutoff, 10.0, c.nyquistGuard());
        const double g = std::tan(pi * f / c.rate);
        const double k = 1.0 / q;
        const double a1 = 1.0 / (1.0 + g * (g + k));
        const double a2 = g * a1;
        const double a3 = g * a2;
        const double v3 = x - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2 * v1 - ic1;
        ic2 = 2 * v2 - ic2;
        switch (mode) {
        case Mode::low: return v2;
        case Mode::band: return v1;
        case Mode::high: return x - k * v1 - v2;
        }
        return v1;
    }
};
using Mode = Filter::Mode;

/// Exponential sweep from `a` to `b` as u runs from 0 to 1.
double sweep(double a, double b, double u) { return a * std::pow(b / a, std::clamp(u, 0.0, 1.0)); }

/// A smooth rise to 1 at u = peak and a smooth fall back to 0 at u = 1.
double swell(double u, double peak) {
    if (u <= 0 || u >= 1) return 0;
    if (u < peak) return 0.5 - 0.5 * std::cos(pi * u / peak);
    return 0.5 + 0.5 * std::cos(pi * (u - peak) / (1 - peak));
}

/// A struck envelope: a linear rise over `attack` seconds, then an exponential decay with time constant `tau`.
double strike(double t, double attack, double tau) {
    if (t < 0) return 0;
    if (t < attack) return t / attack;
    return std::exp(-(t - attack) / tau);
}

/// Noise through a filter whose frequency follows `centre(u)`, shaped by `envelope(u)`, over the whole sound.
void sweptNoise(Canvas& c, std::uint32_t seed, const std::function<double(double)>& centre, double q, Mode mode,
                const std::function<double(double)>& envelope, double gain = 1.0) {
    // Two sections in a row, so that the band falls off steeply on both sides.
    Noise noise{seed};
    Filter first, second;
    const double n = static_cast<double>(c.samples.size());
    for (std::size_t i = 0; i < c.samples.size(); ++i) {
        const double u = static_cast<double>(i) / n;
        const double f = centre(u);
        c.samples[i] += gain * envelope(u) * second.step(first.step(noise.next(), f, q, mode, c), f, q, mode, c);
    }
}

/// A sine from `start` seconds whose frequency follows `freq(t)` and level `envelope(t)` (t from its start).
/// Left out wherever its frequency lies above the rate's guard.
void tone(Canvas& c, double start, const std::function<double(double)>& freq,
          const std::function<double(double)>& envelope, double gain) {
    double phase = 0;
    for (std::size_t i = c.index(start); i < c.samples.size(); ++i) {
        const double t = static_cast<double>(i) / c.rate - start;
        const double f = freq(t);
        if (f < c.nyquistGuard()) c.samples[i] += gain * envelope(t) * std::sin(phase);
        phase += 2 * pi * f / c.rate;
        if (phase > 2 * pi) phase -= 2 * pi;
    }
}

/// A struck burst of filtered noise from `start` seconds.
void burst(Canvas& c, double start, std::uint32_t seed, double cutoff, Mode mode, double q, double tau, double gain) {
    Noise noise{seed};
    Filter filter;
    for (std::size_t i = c.index(start); i < c.samples.size(); ++i) {
        const double t = static_cast<double>(i) / c.rate - start;
        c.samples[i] += gain * strike(t, 0.0003, tau) * filter.step(noise.next(), cutoff, q, mode, c);
    }
}

/// One partial of a struck bell: frequency ratio, level and decay.
struct Partial {
    double ratio, level, tau;
};

/// A bell note of `fundamental` Hz struck at `start` seconds.
void bell(Canvas& c, double start, double fundamental, std::initializer_list<Partial> partials, double gain) {
    for (const Partial& p : partials) {
        tone(c, start, [f = fundamental * p.ratio](double) { return f; },
             [tau = p.tau](double t) { return strike(t, 0.002, tau); }, gain * p.level);
    }
}

struct Recipe {
    std::string_view name;
    double seconds;
    double peak;  // magnitude of the loudest sample
    void (*draw)(Canvas&);
};

constexpr double loud = 0.8;
constexpr double soft = 0.38;

const std::array<Recipe, 24> recipes{{
    // Whooshes: noise through a band that sweeps up and back down while the level swells and fades.
    {"whoosh", 0.7, loud,
     [](Canvas& c) {
         sweptNoise(c, 0x5a17u, [](double u) { return u < 0.55 ? sweep(350, 2200, u / 0.55) : sweep(2200, 900, (u - 0.55) / 0.45); },
                    1.3, Mode::band, [](double u) { return swell(u, 0.55); });
     }},
    {"whoosh-soft", 0.8, soft,
     [](Canvas& c) {
         sweptNoise(c, 0x5a18u, [](double u) { return u < 0.5 ? sweep(300, 1200, u / 0.5) : sweep(1200, 600, (u - 0.5) / 0.5); },
                    0.8, Mode::band, [](double u) { return swell(u, 0.5); });
     }},
    {"whoosh-quick", 0.3, loud,
     [](Canvas& c) {
         sweptNoise(c, 0x5a19u, [](double u) { return u < 0.45 ? sweep(600, 4000, u / 0.45) : sweep(4000, 1800, (u - 0.45) / 0.55); },
                    1.3, Mode::band, [](double u) { return swell(u, 0.45); });
     }},
    {"whoosh-deep", 1.0, loud,
     [](Canvas& c) {
         sweptNoise(c, 0x5a1au, [](double u) { return u < 0.55 ? sweep(90, 500, u / 0.55) : sweep(500, 200, (u - 0.55) / 0.45); },
                    1.6, Mode::band, [](double u) { return swell(u, 0.55); });
         const double length = static_cast<double>(c.samples.size()) / c.rate;
         tone(c, 0, [](double) { return 50.0; }, [length](double t) { return swell(t / length, 0.55); }, 0.15);
     }},
    // Swipes: brighter, narrower noise moving in one direction.
    {"swipe", 0.28, loud,
     [](Canvas& c) {
         sweptNoise(c, 0x5b01u, [](double u) { return sweep(2500, 5500, u); }, 2.0, Mode::band,
                    [](double u) { return swell(u, 0.15); });
     }},
    {"swipe-up", 0.35, loud,
     [](Canvas& c) {
         sweptNoise(c, 0x5b02u, [](double u) { return sweep(700, 7000, u); }, 1.8, Mode::band,
                    [](double u) { return swell(u, 0.6); });
     }},
    {"swipe-down", 0.35, loud,
     [](Canvas& c) {
         sweptNoise(c, 0x5b03u, [](double u) { return sweep(7000, 700, u); }, 1.8, Mode::band,
                    [](double u) { return swell(u, 0.4); });
     }},
    // Pops: a short sine burst that drops in pitch, with a touch of noise at the start.
    {"pop", 0.12, loud,
     [](Canvas& c) {
         tone(c, 0, [](double t) { return 260 + 440 * std::exp(-t / 0.02); }, [](double t) { return strike(t, 0.001, 0.022); }, 1.0);
         burst(c, 0, 0x6c01u, 1800, Mode::band, 1.0, 0.002, 0.3);
     }},
    {"pop-high", 0.1, loud,
     [](Canvas& c) {
         tone(c, 0, [](double t) { return 650 + 750 * std::exp(-t / 0.015); }, [](double t) { return strike(t, 0.0008, 0.016); }, 1.0);
         burst(c, 0, 0x6c02u, 3500, Mode::band, 1.0, 0.0015, 0.3);
     }},
    {"pop-soft", 0.14, soft,
     [](Canvas& c) {
         tone(c, 0, [](double t) { return 230 + 290 * std::exp(-t / 0.025); }, [](double t) { return strike(t, 0.004, 0.028); }, 1.0);
     }},
    // Clicks: a few milliseconds of bright noise and a high ring.
    {"click", 0.035, loud,
     [](Canvas& c) {
         burst(c, 0, 0x7d01u, 2000, Mode::high, 0.7, 0.0025, 1.0);
         tone(c, 0, [](double) { return 3200.0; }, [](double t) { return strike(t, 0.0002, 0.004); }, 0.6);
     }},
    {"click-soft", 0.04, soft,
     [](Canvas& c) {
         burst(c, 0, 0x7d02u, 2500, Mode::low, 0.7, 0.003, 1.0);
         tone(c, 0, [](double) { return 1600.0; }, [](double t) { return strike(t, 0.0005, 0.005); }, 0.5);
     }},
    {"tap", 0.07, loud,
     [](Canvas& c) {
         tone(c, 0, [](double) { return 950.0; }, [](double t) { return strike(t, 0.0005, 0.009); }, 1.0);
         tone(c, 0, [](double) { return 2100.0; }, [](double t) { return strike(t, 0.0005, 0.005); }, 0.5);
         burst(c, 0, 0x7d03u, 3000, Mode::band, 1.0, 0.0015, 0.5);
     }},
    {"tick", 0.025, loud,
     [](Canvas& c) {
         tone(c, 0, [](double) { return 5200.0; }, [](double t) { return strike(t, 0.0002, 0.003); }, 1.0);
         burst(c, 0, 0x7d04u, 4000, Mode::high, 0.7, 0.0008, 0.6);
     }},
    // Keys: the press (a bright tick over a low knock) and, 45 ms later, the quieter release.
    {"type", 0.09, loud,
     [](Canvas& c) {
         burst(c, 0, 0x8e01u, 3000, Mode::band, 1.5, 0.002, 1.0);
         tone(c, 0, [](double) { return 240.0; }, [](double t) { return strike(t, 0.001, 0.008); }, 0.7);
         burst(c, 0.045, 0x8e02u, 2500, Mode::band, 1.5, 0.0015, 0.5);
         tone(c, 0.045, [](double) { return 300.0; }, [](double t) { return strike(t, 0.001, 0.008); }, 0.2);
     }},
    {"type-soft", 0.09, soft,
     [](Canvas& c) {
         burst(c, 0, 0x8e03u, 1800, Mode::low, 0.7, 0.003, 1.0);
         tone(c, 0, [](double) { return 200.0; }, [](double t) { return strike(t, 0.002, 0.009); }, 0.8);
         burst(c, 0.045, 0x8e04u, 1500, Mode::low, 0.7, 0.002, 0.5);
         tone(c, 0.045, [](double) { return 220.0; }, [](double t) { return strike(t, 0.002, 0.006); }, 0.3);
     }},
    // Thuds: a low sine that falls in pitch and dies away, over a muffled noise hit.
    {"thud", 0.4, 0.9,
     [](Canvas& c) {
         tone(c, 0, [](double t) { return 48 + 62 * std::exp(-t / 0.03); }, [](double t) { return strike(t, 0.002, 0.09); }, 1.0);
         burst(c, 0, 0x9f01u, 300, Mode::low, 0.7, 0.015, 0.5);
     }},
    {"thud-deep", 0.65, 0.9,
     [](Canvas& c) {
         tone(c, 0, [](double t) { return 32 + 43 * std::exp(-t / 0.05); }, [](double t) { return strike(t, 0.003, 0.16); }, 1.0);
         burst(c, 0, 0x9f02u, 180, Mode::low, 0.7, 0.025, 0.4);
     }},
    {"thud-soft", 0.35, soft,
     [](Canvas& c) {
         tone(c, 0, [](double t) { return 50 + 50 * std::exp(-t / 0.03); }, [](double t) { return strike(t, 0.006, 0.08); }, 1.0);
         burst(c, 0, 0x9f03u, 200, Mode::low, 0.7, 0.02, 0.3);
     }},
    // Chimes: struck bells with inharmonic partials that ring out.
    {"ding", 1.4, 0.7,
     [](Canvas& c) { bell(c, 0, 1320, {{1, 1, 0.45}, {2, 0.35, 0.3}, {2.76, 0.25, 0.2}, {5.4, 0.1, 0.08}}, 1.0); }},
    {"chime", 1.8, 0.7,
     [](Canvas& c) {
         for (const auto& [at, f] : std::initializer_list<std::pair<double, double>>{{0.0, 1046.5}, {0.12, 1318.5}, {0.24, 1568.0}})
             bell(c, at, f, {{1, 1, 0.5}, {2, 0.3, 0.3}, {3, 0.12, 0.15}}, 1.0);
     }},
    {"success", 1.1, 0.75,
     [](Canvas& c) {
         bell(c, 0, 784, {{1, 1, 0.28}, {2, 0.3, 0.15}}, 1.0);
         bell(c, 0.09, 1046.5, {{1, 1, 0.28}, {2, 0.3, 0.15}}, 1.0);
         bell(c, 0.18, 1318.5, {{1, 1, 0.28}, {2, 0.3, 0.15}}, 1.0);
     }},
    // Switches: two clicks, rising for on and falling for off.
    {"toggle-on", 0.09, loud,
     [](Canvas& c) {
         tone(c, 0, [](double) { return 1200.0; }, [](double t) { return strike(t, 0.0003, 0.003); }, 1.0);
         burst(c, 0, 0xa001u, 1500, Mode::band, 1.0, 0.001, 0.4);
         tone(c, 0.04, [](double) { return 2800.0; }, [](double t) { return strike(t, 0.0003, 0.003); }, 1.0);
         burst(c, 0.04, 0xa002u, 3500, Mode::band, 1.0, 0.001, 0.4);
     }},
    {"toggle-off", 0.09, loud,
     [](Canvas& c) {
         tone(c, 0, [](double) { return 2800.0; }, [](double t) { return strike(t, 0.0003, 0.003); }, 1.0);
         burst(c, 0, 0xa003u, 3500, Mode::band, 1.0, 0.001, 0.4);
         tone(c, 0.04, [](double) { return 1200.0; }, [](double t) { return strike(t, 0.0003, 0.003); }, 1.0);
         burst(c, 0.04, 0xa004u, 1500, Mode::band, 1.0, 0.001, 0.4);
     }},
}};

const Recipe* recipe(std::string_view name) {
    for (const Recipe& r : recipes)
        if (r.name == name) return &r;
    return nullptr;
}

}  // namespace

std::optional<double> seconds(std::string_view name) {
    const Recipe* r = recipe(name);
    if (!r) return std::nullopt;
    return r->seconds;
}

std::optional<std::vector<float>> make(std::string_view name, double rate) {
    if (!(rate >= 100 && rate <= 384000)) throw std::invalid_argument("sound sample rate must be from 100 to 384000 Hz");
    const Recipe* r = recipe(name);
    if (!r) return std::nullopt;

    Canvas c{rate, std::vector<double>(static_cast<std::size_t>(std::round(r->seconds * rate)), 0.0)};
    r->draw(c);

    // Close on silence: a short cosine taper, then the loudest sample brought to the recipe's magnitude.
    const std::size_t n = c.samples.size();
    const std::size_t taper = std::max<std::size_t>(1, std::min(c.index(0.003), n / 10));
    for (std::size_t k = 0; k < taper && k < n; ++k)
        c.samples[n - 1 - k] *= 0.5 - 0.5 * std::cos(pi * static_cast<double>(k) / static_cast<double>(taper));
    if (n > 0) c.samples[0] = 0;
    double loudest = 0;
    for (double s : c.samples) loudest = std::max(loudest, std::fabs(s));
    const double scale = loudest > 0 ? r->peak / loudest : 0.0;

    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(c.samples[i] * scale);
    return out;
}

}  // namespace kestrune::SoundSynth
