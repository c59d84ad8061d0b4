/// x
y
/// ab