// The statistics of the per-example comparison: Student's t quantile, the
// exact sign test and the paired summary, against values computed by other
// means (tests/stats_values.py prints every literal below).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "stats/paired.hpp"
#include "stats/sign_test.hpp"
#include "stats/student_t.hpp"

namespace {

// Compares the t quantile, its distribution function, the sign test and the paired summary with
// fixed numbers. The functions take plain values and the tests share no state, so they can run in
// any order. One table of quantiles serves two tests: from level to t, and from t back to the
// level. The paired tests build score pairs with known counts of worse and better, so the counts,
// the interval, the bounds and the verdict of one summary are checked against each other.
struct Quantile {
  double p;
  std::int64_t df;
  double t;
};

// Levels from 80 % to 99.95 %, one degree of freedom up to ten million,
// both sides of the point where the expansion takes over (1000).
constexpr Quantile kQuantiles[] = {
    {0.8, 1, 1.376381920471},         {0.8, 2, 1.060660171780},
    {0.8, 3, 0.978472312363},         {0.8, 4, 0.940964577235},
    {0.8, 5, 0.919543780241},         {0.8, 7, 0.896029644314},
    {0.8, 9, 0.883403859686},         {0.8, 10, 0.879057828551},
    {0.8, 29, 0.854191985882},        {0.8, 99, 0.845267031953},
    {0.8, 100, 0.845230424491},       {0.8, 998, 0.841981543077},
    {0.8, 999, 0.841981182259},       {0.8, 1000, 0.841980822162},
    {0.8, 1001, 0.841980462786},      {0.8, 9999, 0.841657182737},
    {0.8, 100000, 0.841624827997},    {0.8, 10000000, 0.841621269517},
    {0.9, 1, 3.077683537175},         {0.9, 2, 1.885618083164},
    {0.9, 3, 1.637744353696},         {0.9, 4, 1.533206274059},
    {0.9, 5, 1.475884048824},         {0.9, 7, 1.414923927651},
    {0.9, 9, 1.383028738397},         {0.9, 10, 1.372183641110},
    {0.9, 29, 1.311433647302},        {0.9, 99, 1.290161442034},
    {0.9, 100, 1.290074761347},       {0.9, 998, 1.282400420316},
    {0.9, 999, 1.282399570037},       {0.9, 1000, 1.282398721461},
    {0.9, 1001, 1.282397874581},      {0.9, 9999, 1.281636238198},
    {0.9, 100000, 1.281560031449},    {0.9, 10000000, 1.281551650203},
    {0.95, 1, 6.313751514675},        {0.95, 2, 2.919985580354},
    {0.95, 3, 2.353363434802},        {0.95, 4, 2.131846786327},
    {0.95, 5, 2.015048373333},        {0.95, 7, 1.894578605090},
    {0.95, 9, 1.833112932656},        {0.95, 10, 1.812461122812},
    {0.95, 29, 1.699127026533},       {0.95, 99, 1.660391156017},
    {0.95, 100, 1.660234326085},      {0.95, 998, 1.646381876635},
    {0.95, 999, 1.646380345428},      {0.95, 1000, 1.646378817285},
    {0.95, 1001, 1.646377292199},     {0.95, 9999, 1.645006033311},
    {0.95, 100000, 1.644868864785},   {0.95, 10000000, 1.644853779328},
    {0.975, 1, 12.706204736175},      {0.975, 2, 4.302652729749},
    {0.975, 3, 3.182446305284},       {0.975, 4, 2.776445105198},
    {0.975, 5, 2.570581835636},       {0.975, 7, 2.364624251593},
    {0.975, 9, 2.262157162798},       {0.975, 10, 2.228138851986},
    {0.975, 29, 2.045229642133},      {0.975, 99, 1.984216951586},
    {0.975, 100, 1.983971518524},     {0.975, 998, 1.962343846216},
    {0.975, 999, 1.962341461133},     {0.975, 1000, 1.962339080826},
    {0.975, 1001, 1.962336705281},    {0.975, 9999, 1.960201263621},
    {0.975, 100000, 1.959987707535},  {0.975, 10000000, 1.959964221767},
    {0.99, 1, 31.820515953774},       {0.99, 2, 6.964556734283},
    {0.99, 3, 4.540702858568},        {0.99, 4, 3.746947387979},
    {0.99, 5, 3.364929998907},        {0.99, 7, 2.997951566869},
    {0.99, 9, 2.821437925026},        {0.99, 10, 2.763769458113},
    {0.99, 29, 2.462021360150},       {0.99, 99, 2.364605861787},
    {0.99, 100, 2.364217366238},      {0.99, 998, 2.330090170839},
    {0.99, 999, 2.330086419039},      {0.99, 1000, 2.330082674756},
    {0.99, 1001, 2.330078937964},     {0.99, 9999, 2.326720875975},
    {0.99, 100000, 2.326385165355},   {0.99, 10000000, 2.326348246948},
    {0.995, 1, 63.656741162872},      {0.995, 2, 9.924843200918},
    {0.995, 3, 5.840909309733},       {0.995, 4, 4.604094871350},
    {0.995, 5, 4.032142983555},       {0.995, 7, 3.499483297350},
    {0.995, 9, 3.249835541592},       {0.995, 10, 3.169272672617},
    {0.995, 29, 2.756385903671},      {0.995, 99, 2.626405457281},
    {0.995, 100, 2.625890521438},     {0.995, 998, 2.580764586385},
    {0.995, 999, 2.580759637268},     {0.995, 1000, 2.580754698066},
    {0.995, 1001, 2.580749768751},    {0.995, 9999, 2.576321095857},
    {0.995, 100000, 2.575878469908},  {0.995, 10000000, 2.575829795204},
    {0.999, 1, 318.308838985550},     {0.999, 2, 22.327124770120},
    {0.999, 3, 10.214531852407},      {0.999, 4, 7.173182219782},
    {0.999, 5, 5.893429531356},       {0.999, 7, 4.785289628638},
    {0.999, 9, 4.296805662730},       {0.999, 10, 4.143700494047},
    {0.999, 29, 3.396240288357},      {0.999, 99, 3.174603849756},
    {0.999, 100, 3.173739493739},     {0.999, 998, 3.098418576062},
    {0.999, 999, 3.098410361753},     {0.999, 1000, 3.098402163913},
    {0.999, 1001, 3.098393982491},    {0.999, 9999, 3.091047597579},
    {0.999, 100000, 3.090313809427},  {0.999, 10000000, 3.090233121181},
    {0.9995, 1, 636.619248768720},    {0.9995, 2, 31.599054576444},
    {0.9995, 3, 12.923978636687},     {0.9995, 4, 8.610301581379},
    {0.9995, 5, 6.868826625881},      {0.9995, 7, 5.407882520862},
    {0.9995, 9, 4.780912585931},      {0.9995, 10, 4.586893858703},
    {0.9995, 29, 3.659405019466},     {0.9995, 99, 3.391528833364},
    {0.9995, 100, 3.390491311164},    {0.9995, 998, 3.300302252050},
    {0.9995, 999, 3.300292440399},    {0.9995, 1000, 3.300282648424},
    {0.9995, 1001, 3.300272876066},   {0.9995, 9999, 3.291500063301},
    {0.9995, 100000, 3.290624031412}, {0.9995, 10000000, 3.290527704465},
};

TEST(StudentT, QuantilesMatchAnIndependentComputation) {
  // The levels are lower-tail ones: t is the point with probability p below it. A two-sided 95 %
  // interval therefore uses the rows at 0.975, and a one-sided 95 % bound those at 0.95.
  for (const Quantile& q : kQuantiles) {
    // The table has twelve decimals; the tool's own accuracy is better.
    const double tolerance = 2e-12 * std::max(1.0, q.t);
    // The tolerance is absolute below t = 1 and relative above it: 2e-12 for 0.84, but about
    // 1.3e-9 for 636.6, where one degree of freedom makes the tail very long.
    EXPECT_NEAR(stats::student_t_quantile(q.p, q.df), q.t, tolerance) << q.p << " " << q.df;
    // The distribution is symmetric, so the level 1 - p must give -t. That level is itself rounded
    // in double, and far out in the tail a tiny change of p moves t a long way; the bound here is
    // 500 times wider than the one above.
    EXPECT_NEAR(stats::student_t_quantile(1 - q.p, q.df), -q.t, 1e-9 * std::max(1.0, q.t))
        << q.p << " " << q.df;
  }
}

TEST(StudentT, DistributionFunctionInvertsTheQuantile) {
  for (const Quantile& q : kQuantiles) {
    // Rows at 1000 degrees of freedom and above are therefore checked through the quantile alone;
    // 999 is the largest value that reaches the lines below.
    if (q.df >= 1000) continue;  // the expansion's range has no distribution function sum
    // The table's t is rounded by up to 5e-13. The density of t stays below 0.4, so this moves the
    // probability by less than 2e-13, far inside the 1e-11 allowed.
    EXPECT_NEAR(stats::student_t_cdf(q.t, q.df), q.p, 1e-11) << q.p << " " << q.df;
    EXPECT_NEAR(stats::student_t_cdf(-q.t, q.df), 1 - q.p, 1e-11) << q.p << " " << q.df;
  }
  // The centre of symmetry must come out exactly, hence no tolerance here.
  EXPECT_EQ(stats::student_t_cdf(0, 7), 0.5);
  EXPECT_EQ(stats::student_t_quantile(0.5, 7), 0);
}

TEST(StudentT, OutsideItsDomainGivesNaN) {
  // The end points 0 and 1 count as outside the domain: the result is NaN there, not an infinity.
  // NaN is unequal even to itself, so isnan is the only usable check.
  for (const double p : {0.0, 1.0, -0.5, 2.0, std::nan("")}) {
    EXPECT_TRUE(std::isnan(stats::student_t_quantile(p, 5))) << p;
  }
  // Zero degrees of freedom gives NaN in both functions, even with an ordinary level or t.
  EXPECT_TRUE(std::isnan(stats::student_t_quantile(0.9, 0)));
  EXPECT_TRUE(std::isnan(stats::student_t_cdf(1, 0)));
}

// The p-value is the chance that at least `worse` of the worse + better changes go the wrong way
// when both ways are equally likely. 3 of 3 gives 1/8 = 0.125; 0 of 4 gives 1, since "at least
// none" is certain, and so does no change at all. An even split such as 30 to 30 lies above one
// half because the tail includes the tie itself.
TEST(SignTest, ExactOneSidedP) {
  struct Case {
    std::size_t worse, better;
    double p;
  };
  // 5 of 8 changes worse: (C(8,5) + C(8,6) + C(8,7) + C(8,8)) / 2^8 = 93/256.
  const Case cases[] = {
      {5, 3, 0.36328125},
      {15, 1, 0.0002593994140625},
      {0, 4, 1},
      {0, 0, 1},
      {3, 0, 0.125},
      {30, 30, 0.55128908650428476},
      {31, 29, 0.44871091349571524},
      {40, 21, 0.010207356899817449},
      {1050, 950, 0.013412073120140347},
      {600, 400, 1.3642320780330092e-10},
      {5000, 5000, 0.50398932306969113},
      {4000, 6000, 1},
  };
  for (const Case& c : cases) {
    const double p = stats::sign_test_p(c.worse, c.better);
    // Up to 60 changes the result must match to within four units in the last place; 31 + 29 is
    // still held to this, 40 + 21 is not.
    if (c.worse + c.better <= 60) {
      EXPECT_DOUBLE_EQ(p, c.p) << c.worse << " " << c.better;
    } else {
      // For very small values the absolute part decides: at 600 to 400, p is about 1.4e-10, so
      // 1e-15 is allowed, which is some 7 parts in a million.
      EXPECT_NEAR(p, c.p, 1e-9 * c.p + 1e-15) << c.worse << " " << c.better;
    }
  }
}

// `worse` examples that went from 1 to 0, `better` from 0 to 1, and the
// rest of 100 unchanged at 1.
std::vector<stats::Pair> flips(int worse, int better) {
  // Needs worse + better of at most 100, or the loop ends before all the flips are placed. With 5
  // and 3, indices 0 to 4 are worse, 5 to 7 better and 8 to 99 equal.
  std::vector<stats::Pair> pairs;
  for (int i = 0; i < 100; ++i) {
    if (i < worse) {
      // The new score stands first and the baseline second, so {0, 1} is a fall from 1 to 0.
      // Swapping the two would turn every verdict round.
      pairs.push_back({0, 1});
    } else if (i < worse + better) {
      pairs.push_back({1, 0});
    } else {
      pairs.push_back({1, 1});
    }
  }
  return pairs;
}

TEST(Paired, BinaryFlipsOfAHundredExamples) {
  struct Case {
    int worse, better;
    double mean, standard_error, low, high, upper95;
    stats::Verdict verdict;
  };
  // For 5 worse and 3 better the mean is (3 - 5) / 100 = -0.02. The squared differences sum to 8,
  // so the variance is (8 - 100 * 0.0004) / 99 = 0.0804 and the standard error sqrt(0.0804 / 100)
  // = 0.02836. The interval is the mean plus or minus 1.98422 (level 0.975, 99 degrees of freedom)
  // times that. It contains 0 in the first case and lies wholly below it in the second.
  const Case cases[] = {
      {5, 3, -0.02, 0.028355606218883844, -0.076263674532018558, 0.036263674532018564,
       0.027081397789335122, stats::Verdict::no_clear_change},
      {15, 1, -0.14000000000000001, 0.03765875486765087, -0.21472313978403038,
       -0.065276860215969651, -0.077471736471140709, stats::Verdict::worse},
  };
  for (const Case& c : cases) {
    const auto pairs = flips(c.worse, c.better);
    const stats::PairedSummary s = stats::summarize(pairs);
    EXPECT_EQ(s.n, 100u);
    EXPECT_EQ(s.worse, static_cast<std::size_t>(c.worse));
    EXPECT_EQ(s.better, static_cast<std::size_t>(c.better));
    EXPECT_EQ(s.equal, static_cast<std::size_t>(100 - c.worse - c.better));
    EXPECT_TRUE(s.binary);
    EXPECT_NEAR(s.mean_difference, c.mean, 1e-15);
    EXPECT_NEAR(s.standard_error, c.standard_error, 1e-15);
    // Must stop the test when there is no interval, because the next lines dereference it.
    ASSERT_TRUE(s.interval);
    EXPECT_NEAR(s.interval->low, c.low, 1e-11);
    EXPECT_NEAR(s.interval->high, c.high, 1e-11);
    EXPECT_EQ(s.verdict, c.verdict);
    // The bound is one-sided, so 95 uses the 0.95 quantile: -0.02 + 1.66039 * 0.02836 = 0.0271,
    // nearer the mean than the interval's upper end of 0.0363.
    EXPECT_NEAR(*stats::upper_bound(s, 95), c.upper95, 1e-11);
    // Both bounds lie equally far from the mean, so the lower one is 2 * mean - upper: -0.04 -
    // 0.0271 = -0.0671.
    EXPECT_NEAR(*stats::lower_bound(s, 95), 2 * c.mean - c.upper95, 1e-11);
    EXPECT_DOUBLE_EQ(*s.sign_test_p, stats::sign_test_p(c.worse, c.better));
  }
}

TEST(Paired, VerdictsAndWhatFewPairsGive) {
  // Ten pairs all 0.1 better: no spread, an interval of one point above 0.
  std::vector<stats::Pair> better(10, {0.6, 0.5});
  stats::PairedSummary s = stats::summarize(better);
  EXPECT_EQ(s.verdict, stats::Verdict::better);
  // Scores of 0.6 and 0.5 are not 0 or 1, so the summary is not binary and holds no sign test.
  EXPECT_FALSE(s.binary);
  EXPECT_FALSE(s.sign_test_p);
  EXPECT_EQ(s.better, 10u);

  // Nine pairs: no interval, no bound, no verdict but "no clear change".
  std::vector<stats::Pair> nine(9, {0, 1});
  s = stats::summarize(nine);
  EXPECT_EQ(s.n, 9u);
  EXPECT_FALSE(s.interval);
  EXPECT_FALSE(stats::upper_bound(s, 95));
  // All nine pairs fell from 1 to 0, yet without an interval the verdict stays neutral. The mean
  // and the sign test, 1 / 2^9 = 1/512, are still given, so callers must check each optional value
  // by itself.
  EXPECT_EQ(s.verdict, stats::Verdict::no_clear_change);
  EXPECT_EQ(s.mean_difference, -1);
  EXPECT_DOUBLE_EQ(*s.sign_test_p, 1.0 / 512);

  // Nothing at all.
  s = stats::summarize({});
  EXPECT_EQ(s.n, 0u);
  // An empty input does not count as binary, although no score contradicts it, and its standard
  // error is 0 rather than the NaN of a division by zero.
  EXPECT_FALSE(s.binary);
  EXPECT_EQ(s.standard_error, 0);

  // Large equal scores do not cancel into a spread.
  std::vector<stats::Pair> large(20, {1e9 + 0.5, 1e9});
  s = stats::summarize(large);
  // Each difference is exactly 0.5, as 1e9 + 0.5 fits a double. The squares of such scores, near
  // 1e18, are too large to keep the fraction, so a spread worked out from them could come out
  // nonzero.
  EXPECT_EQ(s.standard_error, 0);
  EXPECT_EQ(s.verdict, stats::Verdict::better);

  EXPECT_STREQ(stats::verdict_text(stats::Verdict::worse), "worse");
  EXPECT_STREQ(stats::verdict_text(stats::Verdict::no_clear_change), "no clear change");
}

}  // namespace
