// The data set of a database as its storage would give it back on opening: the metadata tables of
// the current version and every table of the source cloned with its rows, all accepted. A test
// adopts it into a new database to check what survives a reopening without a file.
#pragma once

#include <memory>

#include <kiv/data/DataSet.h>

namespace KivTest {

std::unique_ptr<Veltrane::Oristal::Data::DataSet> CopyOf(const Veltrane::Oristal::Data::DataSet& source);

}  // namespace KivTest
