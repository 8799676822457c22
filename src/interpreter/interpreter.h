// What the interpreter layer offers the layers above (it builds on the font
// layer): the content interpreter, which runs a page's content and its forms
// and reports shown glyphs, replacement texts and images to a ContentSink
// that the caller implements; content operands; colour-space records (shared read-only: maps, form records and
// the graphics state hold TolColorSpacePtr, and g, rg and k select the shared
// device_color_space records), their parsers, tint transforms, ICC profiles
// and conversion to 0xRRGGBB; the value-text scanner; the form and image
// XObject records and how a content run finds the images inside forms.
#pragma once

#include "document/pdf_chars.h"
#include "interpreter/color_conversion.h"
#include "interpreter/color_space.h"
#include "interpreter/color_space_types.h"
#include "interpreter/content_tokenizer.h"
#include "interpreter/graphics_state.h"
#include "interpreter/icc_profile.h"
#include "interpreter/pdf_interpreter.h"
#include "interpreter/pdf_function.h"
#include "interpreter/text_showing.h"
#include "interpreter/value_text.h"
#include "interpreter/xobject_types.h"
