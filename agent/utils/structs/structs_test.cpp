#include "agent/utils/structs/structs.h"

#include <gtest/gtest.h>

namespace tyvo::structs {
namespace {

struct Inner {
  std::optional<std::int32_t> Count;
  std::optional<std::string> Label;
};
inline auto StructFields(Inner& r) {
  return std::tuple(Def{"Count", "count,omitempty", r.Count}, Def{"Label", "label,omitempty", r.Label});
}

struct Stamp {
  std::string String() const { return "stamped"; }
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

struct Outer {
  std::int32_t Num = 0;
  std::optional<std::int32_t> Opt;
  std::optional<std::int32_t> Absent;
  std::optional<Inner> Nested;
  std::vector<Inner> Items;
  std::vector<std::string> Texts;
  std::map<std::string, Inner> ByName;
  std::int32_t Zero = 0;
  Inner Flat;
  Stamp When;
  std::string Ignored = "x";
  std::string hidden = "secret";
};
inline auto StructFields(Outer& r) {
  return std::tuple(Def{"Num", "num", r.Num}, Def{"Opt", "opt,omitempty", r.Opt},
                    Def{"Absent", "absent,omitempty", r.Absent}, Def{"Nested", "nested,omitempty", r.Nested},
                    Def{"Items", "items", r.Items}, Def{"Texts", "", r.Texts},
                    Def{"ByName", "byName,omitempty", r.ByName}, Def{"Zero", "zero,omitempty", r.Zero},
                    Def{"Flat", ",flatten", r.Flat}, Def{"When", "when,string", r.When}, Def{"Ignored", "-", r.Ignored},
                    Def{"hidden", "hidden", r.hidden, false});
}

TEST(StructsTest, MapHoldsPlainValuesOfNestedRecordsListsAndOptionals) {
  Outer record;
  record.Num = 7;
  record.Opt = 5;
  record.Nested = Inner{};  // present, but nothing in it to write
  record.Items = {Inner{1, "a"}, Inner{std::nullopt, "b"}};
  record.Texts = {"vib0", "mag"};
  record.ByName = {{"first", Inner{2, std::nullopt}}};
  record.Flat.Label = "flat";

  Map map = ToMap(record);
  Map expected{
      {"num", 7},
      {"opt", 5},  // the value held, not a reference to it
      {"nested", Map{}},
      {"items", Value::Array{Value(Map{{"count", 1}, {"label", "a"}}), Value(Map{{"label", "b"}})}},
      {"Texts", std::vector<std::string>{"vib0", "mag"}},
      {"byName", Map{{"first", Map{{"count", 2}}}}},
      {"label", "flat"},
      {"when", "stamped"},
  };
  EXPECT_EQ(map, expected);
  EXPECT_TRUE(map.at("opt").Is<std::int64_t>());
  EXPECT_EQ(ToMap(&record), expected);

  Map filled{{"kept", true}, {"num", 0}};
  New(record).FillMap(&filled);
  EXPECT_EQ(filled.at("kept"), Value(true));
  EXPECT_EQ(filled.at("num"), Value(7));
  New(record).FillMap(nullptr);  // nothing to fill
}

TEST(StructsTest, ZeroValues) {
  Outer record;
  record.Ignored.clear();
  record.hidden.clear();
  EXPECT_TRUE(New(record).IsZero());
  record.Nested = Inner{};
  EXPECT_FALSE(New(record).IsZero()) << "a present optional value is not zero";
  EXPECT_TRUE(New(record).Field("Zero").IsZero());
  EXPECT_FALSE(New(record).Field("Nested").IsZero());
}

TEST(StructsTest, OnlyRecordsAreStructs) {
  Outer record;
  static_assert(IsStruct(record));
  static_assert(IsStruct(&record));
  static_assert(!IsStruct(5));
  static_assert(!Record<int>, "New of a number does not build");
}

TEST(StructsTest, FieldsByDeclaredName) {
  Outer record;
  EXPECT_FALSE(New(record).FieldOk("Missing").has_value());
  EXPECT_EQ(New(record).Field("Opt").Tag("structs"), "opt,omitempty");
  EXPECT_EQ(New(record).Field("Opt").Tag("json"), "");
  EXPECT_FALSE(New(record).Field("hidden").IsExported());
  EXPECT_DEATH(New(record).Field("Missing"), "field not found");
}

TEST(StructsTest, SetChecksTheFieldFirst) {
  Outer record;
  EXPECT_EQ(New(record).Field("hidden").Set(std::string("x")).message(), "field is not exported");
  EXPECT_EQ(New(record).Field("Num").Set(std::string("x")).message(), "wrong kind. got: string want: int32");
  EXPECT_EQ(New(record).Field("Opt").Set(std::int32_t{1}).message(), "wrong kind. got: int32 want: ptr");
  const Outer& read_only = record;
  EXPECT_EQ(New(read_only).Field("Num").Set(std::int32_t{3}).message(), "field is not settable");

  ASSERT_TRUE(New(record).Field("Num").Set(std::int32_t{3}).ok());
  ASSERT_TRUE(New(record).Field("Opt").Set(std::optional<std::int32_t>(9)).ok());
  EXPECT_EQ(record.Num, 3);
  EXPECT_EQ(record.Opt, 9);
  ASSERT_TRUE(New(record).Field("Opt").Zero().ok());
  EXPECT_FALSE(record.Opt.has_value());
}

}  // namespace
}  // namespace tyvo::structs
