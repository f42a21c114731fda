/*
 * Turns figures measured elsewhere into the trainer's report and its one-line summary. The report
 * is built front to back from blocks of text: the vocabulary, then the calibration and held-out
 * parts where the run has them, then the shipped rule's values. Both optional parts print their
 * figures through the same table, so they can be compared row by row. The functions share no
 * state, but each block ends in a newline that the block after it relies on.
 */
#include "training/rejection_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text/format.hpp"

namespace zuraru::training {
namespace {

std::string FacesText(const std::vector<std::string>& faces) { return fmt::format("{}", fmt::join(faces, ", ")); }

// One row of the trade-off, left without a newline because FiguresText adds a remark to its last
// row. The sign and the fixed width keep the levels in a column: 0.25 takes the same six places as
// -4.00.
std::string TradeOffText(const RuleFigures::Point& point) {
  const evaluation::RejectionFigures& f = point.figures;
  return fmt::format("    {:+6.2f}  {} / {}", point.level, text::Percent(f.right_rejected(), f.right()),
                     text::Percent(f.out_accepted(), f.out()));
}

// The shares have different wholes: sure answers are counted against all bars, the right ones
// among them against the sure ones. With 200 bars, 150 of them sure and 147 of those right, the
// line gives 75 % and 98 %.
std::string BarFiguresText(const BarFigures& f) {
  return fmt::format(
             "    the two bars told apart: {} ({} of {}); at confidence >= {}: {} of the bars, {} of them right\n",
             text::Percent(f.right, f.bars), f.right, f.bars, ConfidentBarByte, text::Percent(f.sure, f.bars),
             text::Percent(f.sure_right, f.sure)) +
         fmt::format("    of the {} renderings that kept some ink: {} ({} of them)\n", f.inked,
                     text::Percent(f.inked_right, f.inked), f.inked_right);
}

// `rejected_right` is a fraction, so 0.005 prints as 0.5 %. The figures come from the rule trained
// without these faces, not from the shipped one.
std::string CalibrationText(const LevelCalibration& c) {
  const std::string share = fmt::format("{:.1f} %", 100 * c.rejected_right);
  const std::string faces = FacesText(c.faces);
  return fmt::format(
      "level: the one at which the rule rejects {} of the tuning fonts' right answers, moved by {:+.3f}: the\n"
      "  same training without {} rejects {} of their right answers there\n\n{}",
      share, c.offset, faces, share,
      FiguresText(fmt::format("Calibration faces ({}), characters never trained on, at the moved level:", faces),
                  c.figures));
}

// FiguresText and BarFiguresText end their own last lines, so the newline between the two tables
// makes a blank line, and the training-mix heading can follow the first bar figures directly.
std::string HeldOutText(const HeldOutFigures& h) {
  // The bars are measured like the other held-out figures, with the
  // defects of real scans at fixed rates, and with the training mix's
  // harsher ones.
  return fmt::format(
      "\n{}\n{}\nThe two bars by the text height, on the held-out faces (rule from the other faces):\n"
      "  with defects of real scans at fixed rates:\n{}  with the training mix of defects:\n{}",
      FiguresText(fmt::format("Held-out faces ({}), characters never trained on:", FacesText(h.faces)),
                  h.unseen_characters),
      FiguresText("Held-out faces, characters trained on in other faces:", h.seen_characters),
      BarFiguresText(h.bars_at_scan_rates), BarFiguresText(h.bars_in_training_mix));
}

std::string ShippedText(const RejectionRunFigures& run) {
  const RejectionValues& values = run.shipped.values;
  std::string text = fmt::format("\nshipped: {} background classes, residual variance {:.6g}\n", values.classes.size(),
                                 values.residual);
  text += "rule fit: " + FitOutcomeText(run.shipped.fit) + "\n";
  // This fit and the next belong to rules trained on fewer faces, not to the values printed here;
  // they stand beside the shipped fit for comparison.
  if (run.calibration) text += "  without the calibration faces: " + FitOutcomeText(run.calibration->fit) + "\n";
  if (run.held_out) text += "  without the held-out faces: " + FitOutcomeText(run.held_out->fit) + "\n";
  text += "rule weights:";
  // Six significant digits are for reading: a float can need nine, so the exact weights cannot be
  // restored from this text.
  for (float w : values.weights) text += fmt::format(" {:.6g}", w);
  text += ";\n  of the products:";
  for (float w : values.product_weights) text += fmt::format(" {:.6g}", w);
  text += fmt::format(", bias {:.6g}\n", values.bias);
  text += fmt::format("bar rule: threshold {:.6g}, spread {:.6g} (width over text height)\n", values.bar_threshold,
                      values.bar_spread);
  return text;
}

}  // namespace

std::string FiguresText(const std::string& title, const RuleFigures& figures) {
  std::string text = title + "\n";
  const evaluation::RejectionFigures& at = figures.at_zero;
  text += fmt::format("  right answers rejected: {} ({} of {})\n", text::Percent(at.right_rejected(), at.right()),
                      at.right_rejected(), at.right());
  text += fmt::format("  out-of-set accepted:    {} ({} of {})\n", text::Percent(at.out_accepted(), at.out()),
                      at.out_accepted(), at.out());
  // Walks the kinds by number: characters are 0 to 3, the five kinds of noise 4 to 8, and `Kinds`
  // is 9, the end. Samples must be filed under these same numbers, as OutOfSetLabel does.
  for (int k = 0; k < static_cast<int>(OutOfSet::Kinds); ++k)
    text += fmt::format("    {:<15} {} ({} of {})\n", OutOfSetName(static_cast<OutOfSet>(k)),
                        text::Percent(at.out_accepted(k), at.out(k)), at.out_accepted(k), at.out(k));
  text += "  trade-off (level: right rejected / out-of-set accepted):\n";
  for (const RuleFigures::Point& point : figures.trade_off) text += TradeOffText(point) + "\n";
  // This level is taken from the samples, unlike the fixed ones above, so it comes last instead of
  // in order of size.
  text += TradeOffText(figures.one_percent) + "  (the level that rejects at most 1 % of these right answers)\n";
  return text;
}

std::string RejectionReport(const RejectionRunFigures& run) {
  std::string text = "Rejection of inputs that are none of the 33 classes\n\n";
  text += fmt::format("background vocabulary: {} characters, {} kinds of noise in up to {} clusters each\n",
                      run.vocabulary, static_cast<int>(Noise::Kinds), run.noise_clusters);
  // Either part can be missing. HeldOutText and ShippedText bring their own leading newline, so
  // the spacing holds for each combination.
  if (run.calibration) text += CalibrationText(*run.calibration);
  if (run.held_out) text += HeldOutText(*run.held_out);
  return text + ShippedText(run);
}

std::string RejectionSummary(const RejectionRunFigures& run) {
  std::vector<std::string> parts;
  if (run.held_out) {
    const evaluation::RejectionFigures& f = run.held_out->unseen_characters.at_zero;
    parts.push_back(fmt::format("held out: {} of out-of-set inputs accepted, {} of right answers rejected",
                                text::Percent(f.out_accepted(), f.out()),
                                text::Percent(f.right_rejected(), f.right())));
  }
  // Looks at the shipped fit alone: a calibration or held-out fit that stopped early shows in the
  // report but not here.
  if (run.shipped.fit.stop != FitStop::Converged)
    parts.push_back("the rule's fit " + FitOutcomeText(run.shipped.fit) + " (see the report)");
  return fmt::format("{}", fmt::join(parts, "; "));
}

}  // namespace zuraru::training
