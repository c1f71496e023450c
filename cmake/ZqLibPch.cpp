// The target that makes cmake/ZqLibPch.h precompiled (zq_add_library).
