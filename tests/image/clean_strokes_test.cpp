/*
 * Checks stroke cleaning at two levels: the keep and fill rules over all 256 neighbour masks, and
 * whole pictures run through CleanStrokes. A picture drawn with # for ink becomes a WorkImage, is
 * cleaned from the current plane into the spare one, and is drawn back as text for comparison.
 * Shape cases compare the full picture, neighbour cases just the centre pixel. A second run needs
 * SwapPlanes in between, since it would otherwise read the uncleaned picture again.
 */
#include "image/clean_strokes.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace zuraru {
namespace {

using test::ImageFromPicture;
using test::Picture;
using test::PictureOf;

// Besides returning the spare plane as a picture, this checks on every call that cleaning left its
// source plane as it was. The check is an EXPECT, so the picture is still returned when it fails.
std::vector<std::string> Cleaned(const std::vector<std::string>& input) {
  auto image = ImageFromPicture(input);
  const std::vector<std::uint8_t> before(image->current(), image->current() + image->pixel_count());
  image->CleanStrokes();
  EXPECT_EQ(std::vector<std::uint8_t>(image->current(), image->current() + image->pixel_count()), before)
      << "the current plane must stay unchanged";
  return PictureOf(image->spare(), image->width(), image->height());
}

// The removed sets are those lying within one side of the pixel: the empty set, plus seven
// nonempty subsets for each of four sides, less four single corners counted twice, 1 + 28 - 4 =
// 25. Exchanging one pattern for another would keep the totals, which is why the shapes below are
// needed too.
TEST(CleanStrokesRules, RemoveTwentyFiveAndFillOneHundredThirtyFivePatterns) {
  int removed = 0, filled = 0;
  for (unsigned mask = 0; mask < 256; ++mask) {
    removed += !SurvivesCleaning(mask);
    filled += FilledByCleaning(mask);
  }
  EXPECT_EQ(removed, 25);
  EXPECT_EQ(filled, 135);
}

TEST(CleanStrokesRules, RemovedPixelIsNeverRefilled) {
  // After the first pass a removed pixel has at most the three neighbours of
  // one side set, which can never fill it.
  for (unsigned mask = 0; mask < 256; ++mask)
    if (!SurvivesCleaning(mask)) {
      EXPECT_FALSE(FilledByCleaning(mask)) << mask;
    }
}

// The name becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
struct ShapeCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<std::string> expected;
};

class CleanStrokesShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CleanStrokesShapes, GiveTheirCleanedForm) { EXPECT_EQ(Cleaned(GetParam().input), GetParam().expected); }

// A stroke end has neighbours on one side only and goes, while an inner pixel has them on opposite
// sides and stays, so five pixels become three and a break of one becomes three. Filling works on
// the result of the removal: between the parallel strokes, shortened to columns 2 to 6, only
// columns 3 to 5 still have all six neighbours above and below.
INSTANTIATE_TEST_SUITE_P(
    TypicalShapes, CleanStrokesShapes,
    ::testing::Values(
        ShapeCase{"NoInk", Picture({"....", "...."}), Picture({"....", "...."})},
        ShapeCase{"SinglePixelImage", Picture({"#"}), Picture({"."})},
        ShapeCase{"IsolatedPixel", Picture({".....", "..#..", "....."}), Picture({".....", ".....", "....."})},
        ShapeCase{"HorizontalStrokeLosesItsEnds", Picture({".......", ".#####.", "......."}),
                  Picture({".......", "..###..", "......."})},
        ShapeCase{"VerticalStrokeLosesItsEnds", Picture({"...", ".#.", ".#.", ".#.", "..."}),
                  Picture({"...", "...", ".#.", "...", "..."})},
        ShapeCase{"TwoPixelStrokeVanishes", Picture({"....", ".##.", "...."}), Picture({"....", "....", "...."})},
        ShapeCase{"BreakWidensToThree", Picture({"...........", ".####.####.", "..........."}),
                  Picture({"...........", "..##...##..", "..........."})},
        ShapeCase{"PinholeIsFilled", Picture({".....", ".###.", ".#.#.", ".###.", "....."}),
                  Picture({".....", ".###.", ".###.", ".###.", "....."})},
        ShapeCase{"NotchIsFilled", Picture({".......", ".##.##.", ".#####.", ".#####.", "......."}),
                  Picture({".......", ".#####.", ".#####.", ".#####.", "......."})},
        ShapeCase{"BumpIsRemoved", Picture({".........", "....#....", ".#######.", ".#######.", "........."}),
                  Picture({".........", ".........", ".#######.", ".#######.", "........."})},
        ShapeCase{"BreakInThickStrokeStays", Picture({"..........", ".###.####.", ".###.####.", ".........."}),
                  Picture({"..........", ".###.####.", ".###.####.", ".........."})},
        ShapeCase{"DiagonalLosesItsEnds", Picture({"#....", ".#...", "..#..", "...#.", "....#"}),
                  Picture({".....", ".#...", "..#..", "...#.", "....."})},
        ShapeCase{"FilledSquareStays", Picture({"##", "##"}), Picture({"##", "##"})},
        ShapeCase{"ParallelStrokesMerge", Picture({".........", ".#######.", ".........", ".#######.", "........."}),
                  Picture({".........", "..#####..", "...###...", "..#####..", "........."})},
        ShapeCase{"CornerSurvivesAndItsInsideFills",
                  Picture({".......", ".#.....", ".#.....", ".#.....", ".####..", "......."}),
                  Picture({".......", ".......", ".#.....", ".##....", ".###...", "......."})},
        ShapeCase{"StrokeIntoTheBorderLosesItsBorderPixel", Picture({"####.", "....."}), Picture({".##..", "....."})}),
    [](const auto& info) { return std::string(info.param.name); });

struct CentreCase {
  const char* name;
  std::vector<std::string> input;
  bool centre_kept;
};

class CleanStrokesNeighbours : public ::testing::TestWithParam<CentreCase> {};

// The centre pixel of a 3 x 3 picture, with exactly the drawn neighbours.
TEST_P(CleanStrokesNeighbours, DecideTheCentre) {
  // The outer pixels are subject to cleaning as well, so they are not compared.
  EXPECT_EQ(Cleaned(GetParam().input)[1][1], GetParam().centre_kept ? '#' : '.');
}

// In the first three cases all neighbours lie on one side, and the centre goes. In the others they
// are spread over more than one side, even if there are just two of them.
INSTANTIATE_TEST_SUITE_P(ExactNeighbourSets, CleanStrokesNeighbours,
                         ::testing::Values(CentreCase{"NorthAndBothUpperCorners", Picture({"###", ".#.", "..."}),
                                                      false},
                                           CentreCase{"BothUpperCorners", Picture({"#.#", ".#.", "..."}), false},
                                           CentreCase{"EastSide", Picture({"..#", ".##", "..#"}), false},
                                           CentreCase{"NorthAndSouth", Picture({".#.", ".#.", ".#."}), true},
                                           CentreCase{"NorthEastAndSouthWest", Picture({"..#", ".#.", "#.."}), true},
                                           CentreCase{"NorthAndEast", Picture({".#.", ".##", "..."}), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Seven pixels become five and then three: the new ends again have a neighbour on one side only.
// Cleaning is therefore not idempotent, and running it an extra time changes the result.
TEST(CleanStrokes, SecondRunMayShortenAgain) {
  auto image = ImageFromPicture(Picture({".........", ".#######.", "........."}));
  image->CleanStrokes();
  image->SwapPlanes();
  image->CleanStrokes();
  EXPECT_EQ(PictureOf(image->spare(), image->width(), image->height()),
            Picture({".........", "...###...", "........."}));
}

}  // namespace
}  // namespace zuraru
