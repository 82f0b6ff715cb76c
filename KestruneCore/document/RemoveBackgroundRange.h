#pragma once

namespace kestrune {

/// The part of a video a background removal covers and the moment its preview shows: the whole video, or
/// `from` to `to` kept at least `shortest` long where the video allows it, with the preview time `at`. Pure;
/// any thread.
struct RemoveBackgroundRange {
    static constexpr double shortest = 0.2;

    double duration = 0;
    bool whole = true;
    double from = 0;
    double to = 0;
    double at = 0;

    /// A newly loaded video of `length` seconds: the part is all of it and the preview shows 1.2 s in (half
    /// the video when it is 2 s or shorter), within the video. `whole` is kept.
    void load(double length);
    /// Moves the start to v, no nearer the end than `shortest` and not below 0; the preview goes to the middle.
    void setFrom(double v);
    /// Moves the end to v, no nearer the start than `shortest` and not past the video; the preview goes to the
    /// middle.
    void setTo(double v);

    /// The top of the From and To sliders: the video's length, or 0.2 for a video of 0.2 s or less.
    double sliderUpper() const;
    /// The bounds of the preview time slider: the whole video, or the part (its top at least 0.01 above its
    /// bottom).
    double timeLower() const;
    double timeUpper() const;
    /// `at` within those bounds, as the preview time slider shows it.
    double shownAt() const;
    /// The moment the preview renders in an edit of `editDuration` seconds: `at` (within the part when the
    /// removal covers a part), no earlier than 0 and at least 0.05 s before the end.
    double previewTime(double editDuration) const;
    /// The preview's render scale for a video `height` pixels tall: at most half size and 900 pixels high.
    static double previewScale(double height);
};

}  // namespace kestrune
