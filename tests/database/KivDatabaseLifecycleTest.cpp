#include <gtest/gtest.h>

#include "database/ProjectDatabaseSupport.h"
#include "schema/KivTable.h"

namespace DO = Veltrane::Oristal::DataObjects;

TEST(KivDatabaseLifecycle, CreateCloseOpen) {
    KivTest::ProjectFiles files;
    {
        auto db = files.Create();
        EXPECT_TRUE(db->IsOpen());
        EXPECT_TRUE(db->Tables().Contains("KivBase"));
        EXPECT_EQ(db->Version(), DO::KivDatabase::DB_VERSION_CURRENT);
        db->Close();
    }
    auto db = files.Open();
    EXPECT_TRUE(db->Tables().Contains("KivBase"));
    EXPECT_EQ(db->Tables()["KivBase"].Columns().Count(), 6);
}
