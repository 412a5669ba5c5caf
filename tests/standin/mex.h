// Stand-in for the host's MEX API: just the array, memory and error services
// the gateways use, so that C++ tests and fuzzers can call mexFunction
// without MATLAB or Octave. Errors raised through mexErrMsgIdAndTxt become
// standin::HostError exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef std::ptrdiff_t mwSignedIndex;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX } mxComplexity;

typedef bool mxLogical;
typedef char16_t mxChar;

struct mxArray;

extern "C" {
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

// Array creation and destruction.
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
mxArray* mxCreateDoubleScalar(double value);
mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classId, mxComplexity complexity);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId,
                              mxComplexity complexity);
mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity);
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldNames);
void mxSetField(mxArray* array, mwIndex index, const char* field, mxArray* value);
void mxDestroyArray(mxArray* array);

// Queries.
mxClassID mxGetClassID(const mxArray* array);
bool mxIsDouble(const mxArray* array);
bool mxIsComplex(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsStruct(const mxArray* array);
bool mxIsLogical(const mxArray* array);
bool mxIsChar(const mxArray* array);
bool mxIsEmpty(const mxArray* array);
bool mxIsLogicalScalarTrue(const mxArray* array);
mwSize mxGetM(const mxArray* array);
mwSize mxGetN(const mxArray* array);
mwSize mxGetNumberOfElements(const mxArray* array);
std::size_t mxGetElementSize(const mxArray* array);
mwSize mxGetNumberOfDimensions(const mxArray* array);
const mwSize* mxGetDimensions(const mxArray* array);
double* mxGetPr(const mxArray* array);
double* mxGetPi(const mxArray* array);
void* mxGetData(const mxArray* array);  // of a sparse array: its nzmax values
mwIndex* mxGetJc(const mxArray* array);   // sparse only: N+1 column starts
mwIndex* mxGetIr(const mxArray* array);   // sparse only: nzmax row indices
mwSize mxGetNzmax(const mxArray* array);
double mxGetScalar(const mxArray* array);
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* field);
int mxGetNumberOfFields(const mxArray* array);
const char* mxGetFieldNameByNumber(const mxArray* array, int number);
mxArray* mxGetFieldByNumber(const mxArray* array, mwIndex index, int number);
int mxGetString(const mxArray* array, char* buffer, mwSize length);
mwIndex mxCalcSingleSubscript(const mxArray* array, mwSize nsubs, const mwIndex* subs);

// Memory.
void* mxMalloc(std::size_t bytes);
void* mxCalloc(std::size_t count, std::size_t bytes);
void mxFree(void* block);

// Messages.
[[noreturn]] void mexErrMsgIdAndTxt(const char* id, const char* format, ...);
int mexPrintf(const char* format, ...);
// A warning goes to the printed text as "warning(<id>): <message>\n".
void mexWarnMsgIdAndTxt(const char* id, const char* format, ...);
int mexEvalString(const char* command);

namespace standin {

// What mexErrMsgIdAndTxt raises in the stand-in.
struct HostError : std::runtime_error {
  HostError(std::string identifier, const std::string& message)
      : std::runtime_error(message), id(std::move(identifier)) {}
  std::string id;
};

// Bookkeeping that tests read: blocks taken with mxMalloc/mxCalloc and not
// yet freed, and arrays created and not yet destroyed.
long liveBlocks();
long liveArrays();

// The largest block asked of mxMalloc/mxCalloc since the last call.
std::size_t takeLargestBlock();

// Makes the next mxMalloc/mxCalloc calls fail (return nullptr) once `count`
// more have succeeded; a negative count switches failure off.
void failAllocationsAfter(long count);

// Test hook for the interrupt check: the check reports a pending interrupt
// once it has been asked `count` more times; negative switches it off.
void interruptAfterChecks(long count);
bool consumeInterruptCheck();

// Text printed through mexPrintf since the last call of takePrinted().
std::string takePrinted();

}  // namespace standin
