// Reference results of java.lang.StrictMath (fdlibm) for the math tests.
// Input lines: "<op> <hex bits> [<hex bits>]" with op e (exp), l (log), t (log10), p (pow);
// output: the hex bits of each result, one per line.
import java.io.*;

public class StrictMathRef {
  public static void main(String[] args) throws IOException {
    BufferedReader in = new BufferedReader(new FileReader(args[0]), 1 << 16);
    BufferedWriter out = new BufferedWriter(new OutputStreamWriter(System.out), 1 << 16);
    String line;
    while ((line = in.readLine()) != null) {
      String[] p = line.split(" ");
      double x = Double.longBitsToDouble(Long.parseUnsignedLong(p[1], 16));
      double r;
      switch (p[0]) {
        case "e": r = StrictMath.exp(x); break;
        case "l": r = StrictMath.log(x); break;
        case "t": r = StrictMath.log10(x); break;
        default: r = StrictMath.pow(x, Double.longBitsToDouble(Long.parseUnsignedLong(p[2], 16)));
      }
      out.write(Long.toHexString(Double.doubleToRawLongBits(r)));
      out.write('\n');
    }
    out.flush();
  }
}
