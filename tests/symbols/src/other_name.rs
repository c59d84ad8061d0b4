pub(crate) fn renamed_helper() {}
