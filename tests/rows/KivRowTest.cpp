#include <gtest/gtest.h>

#include "support/KivClassTree.h"

using namespace Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::Value;

TEST(KivRowSmoke, NewAddWriteRead) {
    KivTest::ClassTree tree;
    auto row = tree.Add(*tree.Centrifugal);
    EXPECT_GT(row->RowId(), 0);
    row->SetItem("Tag", Value("P-101"));
    row->SetItem("Stages", Value(std::int16_t{3}));
    EXPECT_EQ(row->Item("Tag"), Value("P-101"));
    EXPECT_EQ(row->Item("Flow"), Value(std::int32_t{7}));
    EXPECT_EQ(row->ClassName(), "CentrifugalPump");
    row->Delete();
    tree.Db->AcceptChanges();
}
