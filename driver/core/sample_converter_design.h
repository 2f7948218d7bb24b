// The design of the sample-format converter's coefficient tables. It runs at build time: the tables the
// driver carries are its output, written out bit for bit by make_converter_tables.
#pragma once

#include "driver/core/sample_converter_tables.h"

ConverterTables DesignConverterTables();
