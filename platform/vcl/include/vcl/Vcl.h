#pragma once

#include "vcl/ErrorBox.h"
#include "vcl/Exception.h"
#include "vcl/InputBox.h"
#include "vcl/StrToInt.h"
#include "vcl/TApplication.h"
#include "vcl/TButton.h"
#include "vcl/TForm.h"
#include "vcl/TImage.h"
#include "vcl/TObject.h"
