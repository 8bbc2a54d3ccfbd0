// Decimal text helpers (filled in below as the module grows).
namespace qx::core {}
