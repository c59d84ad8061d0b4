#!// note
/* c */ [x]