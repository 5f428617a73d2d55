// Reads lines of a charset name and byte sequences in hexadecimal, all separated by blanks, and writes for each
// line the sequences decoded as UTF-16 code units in hexadecimal, or "-" for one the charset does not accept.
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.HexFormat;

public class CharsetDecoderPeer {
  public static void main(String[] args) throws IOException {
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
    StringBuilder out = new StringBuilder();
    for (String line; (line = in.readLine()) != null; ) {
      String[] fields = line.split(" ");
      CharsetDecoder decoder = Charset.forName(fields[0]).newDecoder()
          .onMalformedInput(CodingErrorAction.REPORT)
          .onUnmappableCharacter(CodingErrorAction.REPORT);
      for (int i = 1; i < fields.length; i++) {
        if (i > 1) out.append(' ');
        try {
          String text = decoder.reset().decode(ByteBuffer.wrap(HexFormat.of().parseHex(fields[i]))).toString();
          if (text.isEmpty()) out.append('-');
          for (char unit : text.toCharArray()) out.append(String.format("%04x", (int) unit));
        } catch (CharacterCodingException e) {
          out.append('-');
        }
      }
      out.append('\n');
    }
    System.out.print(out);
  }
}
