// The rejection trainer's report and summary from figures made up by hand:
// the words come from the report, every number from the figures.
#include "training/rejection_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zuraru::training {
namespace {

RuleFigures FiguresOf(long right, long right_rejected, long chinese, long chinese_accepted) {
  RuleFigures f;
  for (long i = 0; i < right; ++i) f.at_zero.Add(evaluation::InSet{0}, true, i < right_rejected);
  for (long i = 0; i < chinese; ++i) f.at_zero.Add(OutOfSetLabel(OutOfSet::Chinese), false, i >= chinese_accepted);
  f.trade_off.push_back({0.0, f.at_zero});
  f.one_percent = {0.5, f.at_zero};
  return f;
}

RejectionRunFigures MadeUpRun() {
  RejectionRunFigures run;
  run.vocabulary = 3814;
  run.noise_clusters = 16;
  run.shipped.values.classes.resize(12);
  run.shipped.fit = {FitStop::Converged, 9};
  HeldOutFigures held_out;
  held_out.faces = {"Face A", "Face B"};
  held_out.fit = {FitStop::IterationLimit, 30};
  held_out.unseen_characters = FiguresOf(200, 4, 50, 1);
  held_out.seen_characters = FiguresOf(200, 4, 10, 0);
  run.held_out = held_out;
  return run;
}

TEST(RejectionReport, TheSectionsCarryTheirFiguresAndEachFitsOutcome) {
  const std::string report = RejectionReport(MadeUpRun());
  EXPECT_NE(report.find("background vocabulary: 3814 characters, 5 kinds of noise in up to 16 clusters each\n"),
            std::string::npos);
  EXPECT_NE(report.find("Held-out faces (Face A, Face B), characters never trained on:\n"
                        "  right answers rejected: 2.00% (4 of 200)\n"
                        "  out-of-set accepted:    2.00% (1 of 50)\n"),
            std::string::npos);
  EXPECT_NE(report.find("    Chinese         0.00% (0 of 10)\n"), std::string::npos);
  EXPECT_NE(report.find("\nshipped: 12 background classes, residual variance 1\n"
                        "rule fit: converged after 9 iterations\n"
                        "  without the held-out faces: stopped at the iteration limit, 30 iterations\n"
                        "rule weights:"),
            std::string::npos);
  EXPECT_EQ(report.find("without the calibration faces"), std::string::npos);
  EXPECT_EQ(report.find("\nlevel: "), std::string::npos);
}

TEST(RejectionReport, TheSummaryGivesTheHeldOutFiguresAndAShippedFitThatDidNotConverge) {
  RejectionRunFigures run = MadeUpRun();
  EXPECT_EQ(RejectionSummary(run), "held out: 2.00% of out-of-set inputs accepted, 2.00% of right answers rejected");
  run.shipped.fit = {FitStop::IterationLimit, 30};
  EXPECT_EQ(RejectionSummary(run),
            "held out: 2.00% of out-of-set inputs accepted, 2.00% of right answers rejected; the rule's fit stopped "
            "at the iteration limit, 30 iterations (see the report)");
  run.held_out.reset();
  run.shipped.fit = {FitStop::Converged, 8};
  EXPECT_EQ(RejectionSummary(run), "");
}

}  // namespace
}  // namespace zuraru::training
